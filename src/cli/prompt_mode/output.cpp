#include "cli/prompt_mode/output.hpp"

#include <unistd.h>

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <type_traits>
#include <utility>
#include <variant>

#include "platform/json/json.hpp"
#include "platform/text/terminal_sanitize.hpp"

namespace zarn::cli::prompt_mode {
namespace {

using nlohmann::json;

constexpr std::size_t kSummaryLimit = 60;
constexpr std::size_t kSummaryCut = 57;

void write_raw(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);  // a failed flush changes nothing for the run
}

// Cuts at or before `limit` bytes without splitting a character.
std::string shortened(std::string_view text) {
  if (text.size() <= kSummaryLimit) return std::string(text);
  std::size_t cut = kSummaryCut;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return std::string(text.substr(0, cut)) + "...";
}

std::string string_field(std::string_view arguments, const char* key) {
  auto parsed = platform::json::parse_json(arguments);
  if (!parsed || !parsed->is_object()) return {};
  const auto found = parsed->find(key);
  if (found == parsed->end() || !found->is_string()) return {};
  return found->get<std::string>();
}

bool ends_with_line_feed(std::string_view piece) { return !piece.empty() && piece.back() == '\n'; }

class RunPrinter {
 public:
  RunPrinter(const std::optional<std::vector<std::string>>& whisper_targets, std::string_view agent_name, bool json,
             bool is_whisper, const PromptStreams& streams)
      : whisper_targets_(whisper_targets),
        agent_name_(agent_name),
        json_(json),
        is_whisper_(is_whisper),
        streams_(streams) {}

  void handle(core::AgentEvent& event) {
    std::visit([this](auto& item) { on(item); }, event);
  }

  AgentRunOutcome finish() {
    if (outcome_.had_error && error_text_ && !outcome_.reply.empty()) {
      outcome_.reply += fmt::format("\n\n[Error: {}]", *error_text_);
    }
    return std::move(outcome_);
  }

 private:
  void print(std::string_view text) {
    write_raw(streams_.out, streams_.sanitize_out ? platform::text::sanitize_for_terminal(text) : std::string(text));
  }
  void report(std::string_view text) {
    write_raw(streams_.err, streams_.sanitize_err ? platform::text::sanitize_for_terminal(text) : std::string(text));
  }
  void close_line() {
    if (json_ || !line_open_) return;
    print("\n");
    line_open_ = false;
  }
  void write_json(const char* type, json fields) {
    fields["agent"] = agent_name_;
    fields["type"] = type;
    write_raw(streams_.out, platform::json::dump_json(fields) + "\n");
  }

  void on(core::RunStarted& started) {
    if (json_) return;
    print(fmt::format("[{}]{}\n", started.agent_name, is_whisper_ ? " [whisper]" : ""));
  }
  void on(core::ThinkingDelta&) {}
  void on(core::TextDelta& delta) {
    outcome_.reply += delta.text;
    if (server_tool_open_) text_since_server_tool_ = true;
    if (json_) return;
    print(delta.text);
    line_open_ = !ends_with_line_feed(delta.text);
  }
  void on(core::ServerToolStarted& started) {
    if (json_) {
      write_json("server_tool_start", {{"tool", started.name}});
    } else {
      close_line();
      if (started.name != "google_search") print(fmt::format("🌐 {}\n", started.name));
    }
    server_tool_open_ = true;
    text_since_server_tool_ = false;
  }
  void on(core::ServerToolUsed& used) {
    const bool text_came = std::exchange(text_since_server_tool_, false);
    server_tool_open_ = false;
    if (json_) {
      write_json("server_tool_done", {{"tool", used.name}, {"query", used.query ? json(*used.query) : json(nullptr)}});
      return;
    }
    const std::string query = used.query ? fmt::format("\"{}\"", *used.query) : std::string();
    if (!text_came) {
      print(fmt::format("   ⎿  {}\n\n", query));
      return;
    }
    close_line();
    print(fmt::format("🌐 {}_done{}\n\n", used.name, used.query ? "(" + query + ")" : std::string()));
  }
  void on(core::ToolCallStarted& call) {
    if (json_) {
      write_json("tool_start", {{"tool", call.name}, {"arguments", call.arguments}});
      return;
    }
    close_line();
    print(fmt::format("⚡ {}({})\n", call.label, tool_call_summary(call.name, call.arguments)));
  }
  void on(core::ToolOutput& output) {
    if (json_) {
      write_json("tool_output", {{"text", output.text}});
    } else {
      print(fmt::format("    {}\n", output.text));
    }
  }
  void on(core::ToolResult& result) {
    if (json_) {
      write_json("tool_done", {{"tool", result.name}, {"summary", result.summary}});
    } else {
      print(fmt::format("   ⎿  {}\n\n", result.summary));
    }
  }
  void on(core::TurnComplete& complete) {
    outcome_.messages = std::move(complete.messages);
    outcome_.reply = std::move(complete.text);
    outcome_.server_tool_uses = std::move(complete.server_tool_uses);
    outcome_.thinking_blocks = std::move(complete.thinking_blocks);
    outcome_.raw_content_blocks = std::move(complete.raw_content_blocks);
    outcome_.usage = complete.usage;
    close_line();
    if (!json_) return;
    json fields = {{"content", outcome_.reply}};
    if (whisper_targets_) fields["whisper_targets"] = *whisper_targets_;
    write_json("text", std::move(fields));
  }
  void on(core::TurnError& error) {
    close_line();
    report(fmt::format("Error [{}]: {}\n", agent_name_, error.message));
    outcome_.had_error = true;
    error_text_ = error.message;
    outcome_.messages = std::move(error.messages);
  }
  void on(core::ApprovalRequest& request) {
    const std::string reason = request.reason.value_or(fmt::format(
        "Tool '{}' requires approval but prompt mode is non-interactive. Use TUI mode or add an allow_rule.",
        request.tool_name));
    if (json_) {
      write_json("denied", {{"tool", request.tool_name}, {"reason", reason}});
    } else {
      report(fmt::format("  ✗ Denied (non-interactive): {}\n", reason));
    }
    request.responder.send(core::ApprovalAnswer::Deny);  // the run may be gone already
  }
  void on(core::ToolDenied& denied) {
    if (json_) {
      const std::string reason = denied.reason.empty() ? fmt::format("denied by rule: {}", denied.name) : denied.reason;
      write_json("denied", {{"tool", denied.name}, {"reason", reason}});
    } else if (denied.reason.empty()) {
      report(fmt::format("  ✗ Denied by rule: {}\n", denied.name));
    } else {
      report(fmt::format("  ✗ Denied: {}\n", denied.reason));
    }
  }
  void on(core::Retrying& retrying) {
    close_line();
    const llm::RetryStatus& status = retrying.status;
    report(fmt::format("Retrying [{}] ({}/{}, {}, {:.0f}s)...\n", agent_name_, status.attempt, status.max_attempts,
                       status.reason, status.delay_secs));
  }

  const std::optional<std::vector<std::string>>& whisper_targets_;
  std::string_view agent_name_;
  bool json_;
  bool is_whisper_;
  const PromptStreams& streams_;
  AgentRunOutcome outcome_;
  std::optional<std::string> error_text_;
  bool line_open_ = false;
  bool server_tool_open_ = false;
  bool text_since_server_tool_ = false;
};

}  // namespace

PromptStreams process_streams() {
  return PromptStreams{.out = stdout,
                       .err = stderr,
                       .sanitize_out = ::isatty(STDOUT_FILENO) == 1,
                       .sanitize_err = ::isatty(STDERR_FILENO) == 1};
}

AgentRunOutcome print_agent_run(const std::optional<std::vector<std::string>>& whisper_targets,
                                core::EventReceiver events, std::string_view agent_name, bool json,
                                bool is_whisper, const PromptStreams& streams) {
  RunPrinter printer(whisper_targets, agent_name, json, is_whisper, streams);
  while (auto event = events.recv()) printer.handle(*event);
  return printer.finish();
}

std::string tool_call_summary(std::string_view tool_name, std::string_view arguments) {
  if (tool_name == "shell") return shortened(string_field(arguments, "command"));
  if (tool_name == "read_file" || tool_name == "write_file" || tool_name == "edit_file") {
    // The file tools take `file_path`; `path` is what older argument shapes used.
    std::string path = string_field(arguments, "file_path");
    return path.empty() ? string_field(arguments, "path") : path;
  }
  if (tool_name == "grep" || tool_name == "glob") return string_field(arguments, "pattern");
  return shortened(arguments);
}

}  // namespace zarn::cli::prompt_mode
