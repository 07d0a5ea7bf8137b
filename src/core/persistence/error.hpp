#pragma once

#include <cerrno>
#include <string>
#include <variant>

#include "platform/fs/fs_error.hpp"
#include "platform/toml/error.hpp"

namespace zarn::core::persistence {

// The failure of every session-file and history operation.
//
//   auto file = load_session_file(path);
//   if (!file) warn("Failed to load session " + id + ": " + file.error().message());
class PersistenceError {
 public:
  struct Io {
    std::string text;  // the operating system's text, or what was wrong with the bytes
  };
  struct Toml {
    platform::toml::Error error;
  };
  struct Other {
    std::string text;
  };
  // An id that could name a file outside the sessions folder.
  struct InvalidId {};

  static PersistenceError io(std::string text) { return PersistenceError(Io{std::move(text)}); }
  static PersistenceError io_errno(int error_number);
  // Io with the system's text for the errno, or the detail of a non-system failure.
  static PersistenceError from_fs(const platform::fs::FsError& error);
  static PersistenceError toml(platform::toml::Error error) { return PersistenceError(Toml{std::move(error)}); }
  static PersistenceError other(std::string text) { return PersistenceError(Other{std::move(text)}); }
  static PersistenceError invalid_id() { return PersistenceError(InvalidId{}); }

  // "IO error: …", "TOML parse error: …", "storage error: …" or "invalid session id".
  std::string message() const;

 private:
  friend struct PersistenceErrorProbe;
  explicit PersistenceError(std::variant<Io, Toml, Other, InvalidId> detail) : detail_(std::move(detail)) {}
  std::variant<Io, Toml, Other, InvalidId> detail_;
};

}  // namespace zarn::core::persistence
