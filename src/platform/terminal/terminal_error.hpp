#pragma once

#include <string>
#include <utility>

namespace zarn::platform::terminal {

// A failed call on the terminal: which operation, and the errno it left.
class TerminalError {
 public:
  TerminalError(std::string operation, int error_number)
      : operation_(std::move(operation)), error_number_(error_number) {}

  const std::string& operation() const { return operation_; }
  int error_number() const { return error_number_; }
  // "cannot enter raw mode: Inappropriate ioctl for device (os error 25)".
  std::string message() const;

 private:
  std::string operation_;
  int error_number_;
};

}  // namespace zarn::platform::terminal
