#pragma once

#include <memory>
#include <expected>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/runtime/channel.hpp"
#include "tools/definition.hpp"

// The interface every tool a model can call obeys.
//
//   ToolOperation op = tool.call(std::move(arguments), context);  // does no work yet
//   ToolResult result = op(stop);                                 // runs the call here
//   if (!result) content = result.error().message();
//
// An operation is a move-only callable that may run on any thread; dropping it unrun, or
// requesting stop on the token it runs with, cancels the call. It refers to the tool object,
// which must outlive it.
namespace zarn::tools {

struct ToolResponse {
  std::string content;
  std::vector<ToolImage> images;
  bool is_error = false;  // the tool's own verdict; the content still goes to the model

  bool operator==(const ToolResponse&) const = default;
};

// Why a call produced no response. message() is what the model is shown.
struct ToolError {
  enum class Kind { ExecutionFailed, Io, InvalidArguments };
  Kind kind = Kind::ExecutionFailed;
  std::string detail;

  static ToolError execution_failed(std::string message) { return {Kind::ExecutionFailed, std::move(message)}; }
  static ToolError io(std::string os_error_text) { return {Kind::Io, std::move(os_error_text)}; }
  static ToolError invalid_arguments(std::string message) { return {Kind::InvalidArguments, std::move(message)}; }

  std::string message() const;
  bool operator==(const ToolError&) const = default;
};

using ToolResult = std::expected<ToolResponse, ToolError>;
using ToolOperation = std::move_only_function<ToolResult(std::stop_token)>;

struct ToolSet;

// The run a call is made in, as far as a tool that starts runs of its own (run_agent) needs it.
// The engine implements it; such a tool, living in the engine, reaches the rest from there.
class CallingRun {
 public:
  virtual ~CallingRun() = default;
  // The calling run's tools, so a run the call starts can share the same set.
  virtual std::shared_ptr<const ToolSet> tool_set() const = 0;
};

// What the engine hands a call beside its arguments.
struct ToolCallContext {
  std::shared_ptr<const CallingRun> calling_run;  // set for run_agent calls only
  std::optional<platform::runtime::ChannelSender<std::string>> progress;  // one line per send
  // The user approved this call after being told that it touches a protected path; without
  // that, a file tool refuses a path that leads onto one when it is used.
  bool protected_path_approved = false;
};

// All operations are const: tools are shared read-only across runs and threads, and a tool that
// keeps conversation state guards it itself.
class Tool {
 public:
  virtual ~Tool() = default;

  virtual std::string_view name() const = 0;
  virtual std::string label() const { return std::string(name()); }
  virtual bool needs_approval() const = 0;
  virtual ToolOperation call(nlohmann::json arguments, const ToolCallContext& context) const = 0;
  virtual void reset_session() const {}
  virtual void mark_activated(std::string_view /*name*/) const {}
};

}  // namespace zarn::tools
