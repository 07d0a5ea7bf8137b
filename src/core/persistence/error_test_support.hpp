#pragma once

#include <string>
#include <variant>

#include "core/persistence/error.hpp"

// What tests read of a failure beyond its message: the program only ever shows message().
namespace zarn::core::persistence {

struct PersistenceErrorProbe {
  static const auto& detail(const PersistenceError& error) { return error.detail_; }
};

// Io(…), Toml(…), Other("…"), InvalidId.
inline std::string debug_text(const PersistenceError& error) {
  const auto& detail = PersistenceErrorProbe::detail(error);
  if (const auto* io = std::get_if<PersistenceError::Io>(&detail)) return "Io(" + io->text + ")";
  if (const auto* toml = std::get_if<PersistenceError::Toml>(&detail)) return "Toml(" + toml->error.message() + ")";
  if (std::holds_alternative<PersistenceError::InvalidId>(detail)) return "InvalidId";
  return "Other(\"" + std::get<PersistenceError::Other>(detail).text + "\")";
}

}  // namespace zarn::core::persistence
