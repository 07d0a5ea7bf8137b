#include "core/agent/history_view.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "core/agent/prune.hpp"
#include "platform/json/json.hpp"

namespace zarn::core::agent {
namespace {

using llm::ChatMessage;
using llm::MessageRole;

bool is_for(const ChatMessage& message, std::string_view agent) {
  if (!message.whisper_targets) return true;
  for (const std::string& target : *message.whisper_targets) {
    if (target == agent) return true;
  }
  return false;
}

ChatMessage hidden_user_whisper(const ChatMessage& whisper) {
  ChatMessage hidden;
  hidden.role = MessageRole::User;
  hidden.content = fmt::format("[Whisper to {}]", fmt::join(*whisper.whisper_targets, ", "));
  hidden.agent_name = whisper.agent_name;
  hidden.addressee = whisper.addressee;
  hidden.created_at = whisper.created_at;
  return hidden;
}

ChatMessage hidden_assistant_whisper(const ChatMessage& whisper) {
  ChatMessage hidden;
  hidden.role = MessageRole::Assistant;
  hidden.content = "[Whisper]";
  hidden.agent_name = whisper.agent_name;
  hidden.created_at = whisper.created_at;
  return hidden;
}

std::vector<ChatMessage> whisper_view(std::vector<ChatMessage> history, std::string_view agent) {
  std::vector<ChatMessage> view;
  view.reserve(history.size());
  // The results of a hidden tool call go with it, whatever targets they carry themselves.
  bool skip_tool_results = false;
  for (ChatMessage& message : history) {
    if (skip_tool_results && message.role == MessageRole::Tool) continue;
    skip_tool_results = false;
    if (is_for(message, agent) || message.role == MessageRole::System) {
      view.push_back(std::move(message));
    } else if (message.role == MessageRole::User) {
      view.push_back(hidden_user_whisper(message));
    } else if (message.role == MessageRole::Assistant) {
      view.push_back(hidden_assistant_whisper(message));
      skip_tool_results = message.tool_calls.has_value();
    }
  }
  return view;
}

std::string render_value(const nlohmann::json& value) {
  if (value.is_string()) {
    std::string quoted = "\"";
    quoted += value.get_ref<const std::string&>();
    quoted += '"';
    return quoted;
  }
  return platform::json::dump_json(value);
}

std::string render_call(const llm::ToolCall& call) {
  auto arguments = platform::json::parse_json(call.arguments);
  const std::string inside = arguments && arguments->is_object() ? render_tool_args(*arguments) : "";
  return fmt::format("[Used tool: {}({})]", call.name, inside);
}

class Folder {
 public:
  Folder(std::string_view agent, std::chrono::system_clock::time_point now) : agent_(agent), now_(now) {}

  void add(ChatMessage message) {
    if (is_foreign_tool_turn(message)) {
      flush();
      start_turn(message);
    } else if (message.role == MessageRole::Tool && pending_) {
      pending_->text += fmt::format("\n[Result from {}: {}]", message.agent_name.value_or("tool"), message.content);
    } else if (message.role == MessageRole::Tool) {
      result_.push_back(std::move(message));
    } else {
      flush();
      result_.push_back(std::move(message));
    }
  }

  std::vector<ChatMessage> finish() {
    flush();
    return std::move(result_);
  }

 private:
  struct PendingTurn {
    std::string author;
    std::string text;
  };

  bool is_foreign_tool_turn(const ChatMessage& message) const {
    return message.role == MessageRole::Assistant && message.tool_calls && message.agent_name &&
           *message.agent_name != agent_;
  }

  void start_turn(const ChatMessage& message) {
    pending_ = PendingTurn{*message.agent_name, message.content};
    for (const llm::ToolCall& call : *message.tool_calls) {
      if (!pending_->text.empty()) pending_->text += '\n';
      pending_->text += render_call(call);
    }
  }

  void flush() {
    if (!pending_) return;
    ChatMessage folded;
    folded.role = MessageRole::Assistant;
    folded.content = std::move(pending_->text);
    folded.agent_name = std::move(pending_->author);
    folded.created_at = now_;
    result_.push_back(std::move(folded));
    pending_.reset();
  }

  std::string_view agent_;
  std::chrono::system_clock::time_point now_;
  std::optional<PendingTurn> pending_;
  std::vector<ChatMessage> result_;
};

}  // namespace

std::string render_tool_args(const nlohmann::json& arguments) {
  std::string rendered;
  if (!arguments.is_object()) return rendered;
  bool first = true;
  for (const auto& [key, value] : arguments.items()) {
    if (!first) rendered += ", ";
    rendered += first ? render_value(value) : key + "=" + render_value(value);
    first = false;
  }
  return rendered;
}

std::vector<ChatMessage> prepare_agent_history(std::vector<ChatMessage> history, std::string_view agent,
                                               std::chrono::system_clock::time_point now) {
  std::vector<ChatMessage> pruned = prune_superseded_tool_calls(whisper_view(std::move(history), agent));
  Folder folder(agent, now);
  for (ChatMessage& message : pruned) folder.add(std::move(message));
  return folder.finish();
}

}  // namespace zarn::core::agent
