#pragma once

#include <string>
#include <string_view>

// The last event id an event stream set, even by an event that carries no data and so is never
// dispatched (a resumable stream's priming event is one): the id a resumption must name.
namespace zarn::tools::mcp {

class LastEventIdTracker {
 public:
  explicit LastEventIdTracker(std::string initial = {}) : value_(std::move(initial)) {}

  void feed(std::string_view bytes);
  const std::string& value() const { return value_; }

 private:
  void take_line(std::string_view line);

  std::string value_;
  std::string pending_;
  bool skip_lf_ = false;
};

}  // namespace zarn::tools::mcp
