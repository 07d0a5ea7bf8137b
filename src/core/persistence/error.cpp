/*
 * Turns system and file failures into one error type and gives each kind its own message prefix.
 */
#include "core/persistence/error.hpp"

#include <system_error>

namespace zarn::core::persistence {

PersistenceError PersistenceError::io_errno(int error_number) {
  return io(std::system_category().message(error_number));
}

PersistenceError PersistenceError::from_fs(const platform::fs::FsError& error) {
  if (error.kind == platform::fs::FsError::Kind::Os) return io_errno(error.error_number);
  return io(error.detail);
}

std::string PersistenceError::message() const {
  if (const auto* io = std::get_if<Io>(&detail_)) return "IO error: " + io->text;
  if (const auto* toml = std::get_if<Toml>(&detail_)) return "TOML parse error: " + toml->error.message();
  if (std::holds_alternative<InvalidId>(detail_)) return "invalid session id";
  // The last alternative left. A new alternative needs its own branch above, or std::get throws
  // here.
  return "storage error: " + std::get<Other>(detail_).text;
}

}  // namespace zarn::core::persistence
