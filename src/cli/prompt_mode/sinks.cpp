/*
 * Turns the events of a meeting into the output of a run nobody can answer questions in, as
 * readable text or as one JSON object per line. The shared base holds the two streams, writes
 * errors and warnings to standard error, denies approval requests and remembers whether standard
 * output failed, which the caller asks for once the run is over. The two formats add how answers,
 * tool calls and denials look. The text format also tracks whether the last answer text left its
 * line open, so it relies on events arriving in the order in which they happened.
 */
#include "cli/prompt_mode/sinks.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <cerrno>
#include <string>
#include <utility>

#include "llm/google/search_tool.hpp"
#include "platform/json/json.hpp"
#include "platform/text/terminal_sanitize.hpp"
#include "tools/builtin/catalogue.hpp"
#include "tools/error_text.hpp"

namespace zarn::cli::prompt_mode {
namespace {

using core::meeting::RunContext;
using nlohmann::json;

// False, with errno set, when not all of `text` reached the stream's file.
bool write_raw(std::FILE* stream, std::string_view text) {
  const bool whole = std::fwrite(text.data(), 1, text.size(), stream) == text.size();
  // Flushing on each call lets a reader of a pipe see text as it streams, and brings a full disk
  // to light here, where it can still be reported, and not at exit.
  return std::fflush(stream) == 0 && whole;
}

bool ends_with_line_feed(std::string_view piece) { return !piece.empty() && piece.back() == '\n'; }

// What both formats write to standard error, and the Deny every question gets.
class StreamSink : public PromptSink {
 public:
  explicit StreamSink(PromptStreams streams) : streams_(streams) {}

  bool output_failed() const override { return output_failed_; }

  void on_approval_request(const RunContext& run, core::ApprovalRequest request) override {
    // The request's own reason comes first; the general sentence stands in when it has none.
    show_denied_request(run, request.tool_name, request.reason.value_or(non_interactive_reason(request.tool_name)));
    request.responder.send(core::ApprovalAnswer::Deny);  // the run may be gone already
  }
  void on_turn_error(const RunContext& run, std::string_view message) override {
    // Standard output may be in the middle of an answer's line. On a terminal that shows both
    // streams, the message would otherwise be glued to that text.
    close_line();
    report(fmt::format("Error [{}]: {}\n", run.agent_name, message));
  }
  void on_save_failed(const std::filesystem::path& file, const core::persistence::PersistenceError& error) override {
    close_line();
    report(fmt::format("Warning: Failed to save session to {}: {}\n", file.string(), error.message()));
  }
  void on_session_moved(const core::persistence::SessionMoved& moved) override {
    close_line();
    report(fmt::format("Warning: Session {} was changed by another session and is left as it is; "
                       "this conversation is now saved as session {}\n",
                       moved.from, moved.to));
  }
  void on_retrying(const RunContext& run, const llm::RetryStatus& status) override {
    close_line();
    // The delay is rounded to whole seconds, so 2.7 is shown as 3s.
    report(fmt::format("Retrying [{}] ({}/{}, {}, {:.0f}s)...\n", run.agent_name, status.attempt,
                       status.max_attempts, status.reason, status.delay_secs));
  }

 protected:
  // Each format picks the stream as well as the wording: text reports the denial on standard
  // error, JSON writes it to standard output with the other events.
  virtual void show_denied_request(const RunContext& run, std::string_view tool, std::string_view reason) = 0;
  // Does nothing by default, which suits JSON, where each write ends its own line.
  virtual void close_line() {}

  // The answer's own text: byte for byte into a pipe or file, sanitised only for a terminal.
  void print_answer(std::string_view text) {
    write_out(streams_.sanitize_out ? platform::text::sanitize_for_terminal(text) : std::string(text));
  }
  // Our own lines carry names, arguments and tool output that a model or a tool wrote: they are
  // sanitised wherever they go, as a log or a terminal may show them later.
  void print(std::string_view text) { write_out(platform::text::sanitize_for_terminal(text)); }
  // A failure here is dropped: there is no further stream to tell it on, and it does not touch
  // output_failed_.
  void report(std::string_view text) { (void)write_raw(streams_.err, platform::text::sanitize_for_terminal(text)); }
  // The first failure is said at once, while its cause is known; the run goes on, and the exit
  // code tells that its output is not whole.
  void write_out(std::string_view text) {
    // Success returns before the flag is touched. The first failure finds it false, sets it and
    // falls through to the report; later failures find it true and return silently. Nothing that
    // could change errno may come between the write and the report.
    if (write_raw(streams_.out, text) || std::exchange(output_failed_, true)) return;
    report(fmt::format("Error: failed to write to standard output: {}\n", tools::os_error_text(errno)));
  }

 private:
  PromptStreams streams_;
  bool output_failed_ = false;
};

class TextSink final : public StreamSink {
 public:
  using StreamSink::StreamSink;

  void on_run_started(const RunContext& run, const core::RunStarted& started) override {
    // Puts an empty line between two runs and none before the first.
    if (!std::exchange(first_run_, false)) print("\n");
    // A run that failed during a server tool call leaves its flags set, and they must not colour
    // the next run.
    line_open_ = server_tool_open_ = text_since_server_tool_ = false;
    print(fmt::format("[{}]{}\n", started.agent_name, run.is_whisper() ? " [whisper]" : ""));
  }
  void on_text(const RunContext&, std::string_view text) override {
    if (server_tool_open_) text_since_server_tool_ = true;
    print_answer(text);
    // Text comes in pieces, and only the last one counts: after "Half" the line is open, after "
    // of it\n" it is not.
    line_open_ = !ends_with_line_feed(text);
  }
  void on_server_tool_started(const RunContext&, const core::ServerToolStarted& started) override {
    close_line();
    // Google search gets no start line, but it still counts as open, so its end is laid out by the
    // same rule as for other tools.
    if (started.name != llm::google::kGoogleSearch) print(fmt::format("🌐 {}\n", started.name));
    server_tool_open_ = true;
    text_since_server_tool_ = false;
  }
  void on_server_tool_used(const RunContext&, const core::ServerToolUsed& used) override {
    // Text between start and end separates the result from the start line, so the tool is named
    // again, as in 🌐 name_done("cats"). Without such text the query goes straight below, as ⎿
    // "cats", and no line needs closing because the start has done that.
    const bool text_came = std::exchange(text_since_server_tool_, false);
    server_tool_open_ = false;
    const std::string query = used.query ? fmt::format("\"{}\"", *used.query) : std::string();
    if (!text_came) {
      print(fmt::format("   ⎿  {}\n\n", query));
      return;
    }
    close_line();
    print(fmt::format("🌐 {}_done{}\n\n", used.name, used.query ? "(" + query + ")" : std::string()));
  }
  void on_tool_call_started(const RunContext&, const core::ToolCallStarted& call) override {
    close_line();
    print(fmt::format("⚡ {}({})\n", call.label, tools::builtin::tool_call_summary(call.name, call.arguments)));
  }
  void on_tool_output(const RunContext&, const core::ToolOutput& output) override {
    print(fmt::format("    {}\n", output.text));
  }
  void on_tool_result(const RunContext&, const core::ToolResult& result) override {
    print(fmt::format("   ⎿  {}\n\n", result.summary));
  }
  void on_tool_denied(const RunContext&, const core::ToolDenied& denied) override {
    // An empty reason means that a rule refused the call, and then only the tool's name can be
    // given.
    if (denied.reason.empty()) {
      report(fmt::format("  ✗ Denied by rule: {}\n", denied.name));
    } else {
      report(fmt::format("  ✗ Denied: {}\n", denied.reason));
    }
  }
  // The answer has been printed piece by piece in on_text, so printing the message here would
  // repeat it.
  void on_turn_complete(const RunContext&, const llm::ChatMessage&) override { close_line(); }

 private:
  void show_denied_request(const RunContext&, std::string_view, std::string_view reason) override {
    report(fmt::format("  ✗ Denied (non-interactive): {}\n", reason));
  }
  void close_line() override {
    // Clearing the flag below makes repeated calls harmless: an error followed by the next tool
    // call adds one line feed, not two.
    if (!line_open_) return;
    print("\n");
    line_open_ = false;
  }

  bool first_run_ = true;
  bool line_open_ = false;
  bool server_tool_open_ = false;
  bool text_since_server_tool_ = false;
};

// Text pieces are not handled here: an answer appears whole in a single "text" object when its
// turn completes. A run that fails before that leaves no such object, only the error on standard
// error.
class JsonSink final : public StreamSink {
 public:
  using StreamSink::StreamSink;

  void on_server_tool_started(const RunContext& run, const core::ServerToolStarted& started) override {
    write_json(run, "server_tool_start", {{"tool", started.name}});
  }
  void on_server_tool_used(const RunContext& run, const core::ServerToolUsed& used) override {
    // The key is kept with a null value when there is no query, so readers find the same fields
    // each time.
    write_json(run, "server_tool_done",
               {{"tool", used.name}, {"query", used.query ? json(*used.query) : json(nullptr)}});
  }
  void on_tool_call_started(const RunContext& run, const core::ToolCallStarted& call) override {
    write_json(run, "tool_start", {{"tool", call.name}, {"arguments", call.arguments}});
  }
  void on_tool_output(const RunContext& run, const core::ToolOutput& output) override {
    write_json(run, "tool_output", {{"text", output.text}});
  }
  void on_tool_result(const RunContext& run, const core::ToolResult& result) override {
    write_json(run, "tool_done", {{"tool", result.name}, {"summary", result.summary}});
  }
  void on_tool_denied(const RunContext& run, const core::ToolDenied& denied) override {
    const std::string reason = denied.reason.empty() ? fmt::format("denied by rule: {}", denied.name) : denied.reason;
    write_json(run, "denied", {{"tool", denied.name}, {"reason", reason}});
  }
  void on_turn_complete(const RunContext& run, const llm::ChatMessage& answer) override {
    json fields = {{"content", answer.content}};
    // Present only when the run has whisper targets; other answers lack the key altogether.
    if (run.whisper_targets) fields["whisper_targets"] = *run.whisper_targets;
    write_json(run, "text", std::move(fields));
  }

 private:
  void show_denied_request(const RunContext& run, std::string_view tool, std::string_view reason) override {
    write_json(run, "denied", {{"tool", tool}, {"reason", reason}});
  }
  void write_json(const RunContext& run, const char* type, json fields) {
    // Set after the caller's fields, so these two win over an event field of the same name.
    fields["agent"] = run.agent_name;
    fields["type"] = type;
    // Written without the terminal sanitising that the text format applies to its own lines.
    write_out(platform::json::dump_json(fields) + "\n");
  }
};

}  // namespace

std::string non_interactive_reason(std::string_view tool_name) {
  return fmt::format(
      "Tool '{}' requires approval but prompt mode is non-interactive. Use TUI mode or add an allow_rule.",
      tool_name);
}

// The sink keeps its own copy of the stream pointers and does not close them, so the files must
// stay open for as long as it is used.
std::unique_ptr<PromptSink> make_prompt_sink(bool json, PromptStreams streams) {
  if (json) return std::make_unique<JsonSink>(streams);
  return std::make_unique<TextSink>(streams);
}

}  // namespace zarn::cli::prompt_mode
