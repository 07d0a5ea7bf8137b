/*
 * Provides the table at which the meeting's tests sit: replies written as short calls, a sink that
 * turns reports into lines of text, and a fixture that puts both together with a real Meeting in a
 * temporary directory. A test seats agents, opens the meeting and says lines, then reads the sink,
 * the providers' requests or the session file. The sink's line formats are a contract with the
 * tests, which compare them word for word.
 */
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "config/load.hpp"
#include "core/agent/scripted_run_test_support.hpp"
#include "core/meeting/meeting.hpp"
#include "core/persistence/store.hpp"
#include "core/persistence/store_test_support.hpp"
#include "support/temp_dir.hpp"

// A meeting of scripted agents in a temporary project, its reports written down, for the
// meeting's tests.
namespace zarn::core::meeting {

namespace fs = std::filesystem;
using agent::testing::ScriptedProvider;
using agent::testing::ScriptedReply;
using Targets = std::optional<std::vector<std::string>>;

// The usage comes after the text, and its default of 1 and 1 means that a plain reply still counts
// tokens.
inline ScriptedReply says(std::string text, std::uint32_t prompt = 1, std::uint32_t completion = 1) {
  return {.items = {agent::testing::text_item(std::move(text)), agent::testing::usage_item(prompt, completion)}};
}
// Has no usage item, so a run that fails this way reports no tokens.
inline ScriptedReply fails_after(std::string text) {
  return {.items = {agent::testing::text_item(std::move(text)), llm::stream::Error{"connection reset"}}};
}
// The call always has the id "c1" and no arguments. The agent needs a tool named "probe" in its
// set, and the script a further reply for the round after the result.
inline ScriptedReply calls_probe(std::string text, std::uint32_t prompt, std::uint32_t completion) {
  return {.items = {agent::testing::text_item(std::move(text)), agent::testing::tool_call_item("c1", "probe", "{}"),
                    agent::testing::usage_item(prompt, completion)}};
}

// Holds the answers scripted with its `held` until it goes, as answers still on their way.
struct Gate {
  std::promise<void> opens;
  // Declared after opens, from which it is initialized. Being shared, it can be copied into
  // several replies, and all are let go together.
  std::shared_future<void> held = opens.get_future().share();
  // A promise can be fulfilled only once, so a test must not set opens itself.
  ~Gate() { opens.set_value(); }
};

// Writes down what a front end would show, one line per report.
class RecordingSink final : public MeetingSink {
 public:
  std::vector<std::string> lines;
  std::vector<ApprovalRequest> held;  // when hold_approvals, answered by the test
  bool hold_approvals = false;
  // Sent at once to each request unless hold_approvals is set. A test that wants the tool to run
  // has to change it.
  ApprovalAnswer answer = ApprovalAnswer::Deny;
  std::vector<std::string> save_reports;

  void on_run_started(const RunContext& run, const RunStarted&) override {
    lines.push_back("start " + run.agent_name + (run.is_whisper() ? " [whisper]" : ""));
  }
  void on_text(const RunContext& run, std::string_view text) override {
    lines.push_back("text " + run.agent_name + ": " + std::string(text));
  }
  void on_tool_call_started(const RunContext& run, const ToolCallStarted& call) override {
    lines.push_back("tool " + run.agent_name + ": " + call.name);
  }
  void on_tool_result(const RunContext& run, const ToolResult& result) override {
    lines.push_back("result " + run.agent_name + ": " + result.summary);
  }
  // The request is moved into held together with its responder, so it can be answered after this
  // call has returned.
  void on_approval_request(const RunContext& run, ApprovalRequest request) override {
    lines.push_back("approval " + run.agent_name + ": " + request.tool_name);
    if (hold_approvals) {
      held.push_back(std::move(request));
    } else {
      request.responder.send(answer);
    }
  }
  void on_turn_complete(const RunContext& run, const llm::ChatMessage& answer_message) override {
    lines.push_back("complete " + run.agent_name + ": " + answer_message.content);
  }
  void on_turn_error(const RunContext& run, std::string_view message) override {
    lines.push_back("error " + run.agent_name + ": " + std::string(message));
  }
  void on_run_finished(const RunContext& run, const RunReport& report) override {
    // A run of a that reached b and then the limit reads "finished a routed=b; limit"; a failed
    // one reads "finished a failed routed=". The word "routed=" is there even when nobody follows.
    std::string line = "finished " + run.agent_name + (report.failed ? " failed" : "") + " routed=";
    for (const auto& name : report.routed.routed) line += name + ";";
    if (report.routed.limit_reached) line += " limit";
    lines.push_back(line);
  }
  void on_save_failed(const fs::path& file, const persistence::PersistenceError& error) override {
    // Only the file name is written, so the expected text does not depend on the temporary
    // directory.
    save_reports.push_back("failed " + file.filename().string() + ": " + error.message());
    report_threads.push_back(std::this_thread::get_id());
  }
  void on_save_failed_again(const fs::path& file, const persistence::PersistenceError& error) override {
    save_reports.push_back("failed again " + file.filename().string() + ": " + error.message());
    report_threads.push_back(std::this_thread::get_id());
  }
  void on_save_restored(const fs::path& file) override {
    save_reports.push_back("saved " + file.filename().string());
    report_threads.push_back(std::this_thread::get_id());
  }
  void on_session_moved(const persistence::SessionMoved& moved) override {
    save_reports.push_back("moved " + moved.from + " to " + moved.to);
    report_threads.push_back(std::this_thread::get_id());
  }
  std::vector<std::thread::id> report_threads;  // one per save report, the thread it came on

  // Who ran, in order.
  std::vector<std::string> starts() const {
    std::vector<std::string> out;
    for (const auto& line : lines) {
      // Cuts off the 6 characters of "start ", so "start a [whisper]" becomes "a [whisper]".
      if (line.starts_with("start ")) out.push_back(line.substr(6));
    }
    return out;
  }
  std::vector<std::string> finishes() const {
    std::vector<std::string> out;
    for (const auto& line : lines) {
      // Cuts off the 9 characters of "finished " and leaves the rest, failure and routing
      // included, as the tests spell it.
      if (line.starts_with("finished ")) out.push_back(line.substr(9));
    }
    return out;
  }
};

// Three agents a, b and c at one table, each answering from its own script.
class MeetingTest : public ::testing::Test {
 protected:
  // Enters the agent twice, in the configuration and among the built agents. The provider is also
  // kept in providers_, where a test can read its requests later. Has to be called before open.
  void seat(const std::string& name, std::vector<ScriptedReply> replies,
            std::shared_ptr<tools::ToolSet> tools = nullptr, config::ApprovalMode mode = config::ApprovalMode::FullAuto) {
    config::AgentConfig& entry = config_.agents.emplace_back();
    entry.name = name;
    entry.display_name = "Agent " + name;
    entry.provider = "scripted";
    entry.model = "m";
    entry.color = "cyan";
    providers_[name] = std::make_shared<ScriptedProvider>(std::move(replies));
    agent::Agent& agent = setup_.agents[name];
    agent.config = entry;
    agent.workspace_root = project_.str();
    agent.provider_client = providers_[name];
    agent.tool_set = tools ? std::move(tools) : std::make_shared<tools::ToolSet>();
    // All agents of a test share one set of session approvals.
    agent.session_approvals = approvals_;
    agent.approval_mode = mode;
  }

  // Every agent not seated yet answers "ok".
  Meeting& open(config::AgentRouting routing = config::AgentRouting::Immediate, std::uint32_t max_rounds = 10) {
    for (const char* name : {"a", "b", "c"}) {
      if (!providers_.contains(name)) seat(name, {says("ok")});
    }
    config_.settings.agent_to_agent_routing = routing;
    config_.settings.agent_to_agent_max_rounds = max_rounds;
    // Comes after the seating, so that the agents added just above get their place in the order
    // too.
    config::fill_reply_order(config_);
    // The new meeting is built before the old one is destroyed, so a test that opens several
    // resets meeting_ first.
    meeting_ = std::make_unique<Meeting>(config_, MeetingSetup{.agents = setup_}, MeetingOptions{.working_directory = project_.path()},
                                         sink_);
    return *meeting_;
  }

  // Only submits; nothing runs until the test starts it. A failed assertion here ends this helper,
  // not the test that called it.
  void say(std::string line) {
    auto parsed = meeting_->parse(line);
    ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
    auto submitted = meeting_->submit(*parsed, line);
    ASSERT_TRUE(submitted.has_value()) << submitted.error().message();
  }

  // "role:agent:content" of every message of the session file on disk.
  std::vector<std::string> saved() const {
    // Saves are written in the background, so the file is read only after they are done.
    meeting_->wait_for_saves();
    auto file = persistence::load_session(meeting_->sessions_dir(), meeting_->session_id());
    EXPECT_TRUE(file.has_value()) << (file ? "" : file.error().message());
    if (!file) return {};
    std::vector<std::string> out;
    for (const auto& entry : file->messages) {
      // For example "user:-:@a go", with "-" for a message without an agent name. Tool results
      // carry the tool's name in that place.
      out.push_back(entry.role + ":" + entry.agent_name.value_or("-") + ":" + entry.content);
    }
    return out;
  }

  // Every text the agent's provider was sent, over all its requests.
  std::string seen_by(const std::string& name) const {
    // Joined over all requests, so a text not found in it was never sent to this agent.
    std::string out;
    for (const auto& request : providers_.at(name)->requests()) {
      for (const auto& message : request.messages) out += message.content + "\n";
    }
    return out;
  }

  zarn::test::TempDir project_;
  config::LoadedConfig config_;
  agent::AgentSetup setup_;
  SharedSessionApprovals approvals_ = make_session_approvals();
  std::map<std::string, std::shared_ptr<ScriptedProvider>> providers_;
  RecordingSink sink_;
  // Declared last and so destroyed first, while the sink, the providers and the project directory
  // it works with still exist.
  std::unique_ptr<Meeting> meeting_;
};

}  // namespace zarn::core::meeting
