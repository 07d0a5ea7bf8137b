#pragma once

#include <expected>
#include <optional>
#include <string>

#include "core/persistence/session_reader.hpp"
#include "platform/fs/read_file.hpp"

// A session read from text in memory, for the tests, the fuzzer and the reading bench; the
// program reads sessions from their files (load_session_file, load_session_outline). Defined in
// session_reader.cpp.
namespace zarn::core::persistence {

// What load_session_file reads of a file, from text already in memory; text that is not UTF-8
// is not refused here.
[[nodiscard]] std::expected<SessionFile, PersistenceError> parse_session_text(std::string text);

// The outline from a file's first bytes and its count note (kSessionNoteName); none when the
// note is missing or cannot be true of the bytes, or the head is not in the writer's layout or
// ends before the first user message. load_session_outline then reads further or in full.
std::optional<SessionOutline> outline_from_head(const platform::fs::FileHead& head);

}  // namespace zarn::core::persistence
