#pragma once

#include <expected>
#include <string>

#include "core/persistence/session_reader.hpp"

// A session read from text in memory, for the tests, the fuzzer and the reading bench; the
// program reads sessions from their files (load_session_file). Defined in session_reader.cpp.
namespace zarn::core::persistence {

// What load_session_file reads of a file, from text already in memory; text that is not UTF-8
// is not refused here.
[[nodiscard]] std::expected<SessionFile, PersistenceError> parse_session_text(std::string text);

}  // namespace zarn::core::persistence
