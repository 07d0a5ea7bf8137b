#pragma once

#include <string>

namespace zarn::config {

// The configuration subsystem's error; message() is the text shown.
struct ConfigError {
  enum class Kind { Read, Parse, Validation };
  Kind kind;
  std::string detail;  // the I/O error text, the reader's message or the validation message

  static ConfigError read(std::string io_error) { return {Kind::Read, std::move(io_error)}; }
  static ConfigError parse(std::string message) { return {Kind::Parse, std::move(message)}; }
  static ConfigError validation(std::string message) {
    return {Kind::Validation, std::move(message)};
  }

  std::string message() const {
    switch (kind) {
      case Kind::Read: return "failed to read config file: " + detail;
      case Kind::Parse: return "config parse error: " + detail;
      case Kind::Validation: break;
    }
    return "config validation error: " + detail;
  }
};

}  // namespace zarn::config
