/*
 * Drives run_prompt_mode_with from end to end against a scripted HTTP server on the local machine,
 * then checks the exit code, the two output streams and the session left on disk. The fixture
 * gives each test its own project directory, an empty standard input and three agents that share
 * one provider. A test scripts the server first and builds the configuration after that, since the
 * configuration takes the server's URL. Tests about being told to go run the call or the signal on
 * a second thread and use pipes, so that the stop lands at a known point.
 */
#include "cli/prompt_mode/run.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cli/prompt_mode/file_capture_test_support.hpp"
#include "core/persistence/store.hpp"
#include "core/persistence/store_test_support.hpp"
#include "support/loopback_server.hpp"
#include "support/streaming.hpp"

namespace zarn::cli::prompt_mode {
namespace {

namespace fs = std::filesystem;

// Both values are markers that serve() compares whole answers with; neither is sent to an agent as
// text.
constexpr std::string_view kFail = "<500>";
constexpr std::string_view kWriteNotes = "<write_file notes.txt>";

// An answer that only calls write_file for notes.txt.
std::string write_notes_stream() {
  // The tool's arguments travel as a JSON string inside the event's JSON, hence the doubled
  // escaping. The stop reason tool_use makes the agent run the tool and ask again, so a script
  // needs one more answer after this one.
  return zarn::test::sse_event(R"({"type":"message_start","message":{"usage":{"input_tokens":4}}})", "message_start") +
         zarn::test::sse_event(R"({"type":"content_block_start","index":0,"content_block":)"
                               R"({"type":"tool_use","id":"toolu_1","name":"write_file","input":{}}})",
                               "content_block_start") +
         zarn::test::sse_event(R"({"type":"content_block_delta","index":0,"delta":{"type":"input_json_delta",)"
                               R"("partial_json":"{\"file_path\":\"notes.txt\",\"content\":\"x\"}"}})",
                               "content_block_delta") +
         zarn::test::sse_event(R"({"type":"content_block_stop","index":0})", "content_block_stop") +
         zarn::test::sse_event(R"({"type":"message_delta","delta":{"stop_reason":"tool_use"},"usage":{"output_tokens":2}})",
                               "message_delta") +
         zarn::test::sse_event(R"({"type":"message_stop"})", "message_stop");
}

// One Messages answer holding `text`, as the provider streams it.
std::string answer_stream(std::string_view text) {
  // Dumping adds the quotes and escapes, so the text can be spliced into the raw event: a text
  // with a quote or line feed still gives valid JSON. The "}}" after it closes the delta and the
  // event.
  const std::string quoted = nlohmann::json(text).dump();
  return zarn::test::sse_event(R"({"type":"message_start","message":{"usage":{"input_tokens":4,"output_tokens":1}}})",
                         "message_start") +
         zarn::test::sse_event(R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})",
                         "content_block_start") +
         zarn::test::sse_event(R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":)" + quoted +
                             "}}",
                         "content_block_delta") +
         zarn::test::sse_event(R"({"type":"content_block_stop","index":0})", "content_block_stop") +
         zarn::test::sse_event(R"({"type":"message_delta","delta":{"stop_reason":"end_turn"},"usage":{"output_tokens":2}})",
                         "message_delta") +
         zarn::test::sse_event(R"({"type":"message_stop"})", "message_stop");
}

class PromptModeRun : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name into this array, so it must be writable and not a pointer to a
    // literal. A fresh directory also lets saved_messages() expect exactly one session.
    char pattern[] = "/tmp/zarn-prompt-mode-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    project_ = pattern;
    // Reading this ends at once with nothing, so the prompt goes out without a <stdin> block.
    null_fd_ = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(null_fd_, 0);
  }
  void TearDown() override {
    ::close(null_fd_);
    // The overload with an error code does not throw when the clean-up fails.
    std::error_code ignored;
    fs::remove_all(project_, ignored);
  }

  // Answers the Nth request with the Nth text, or a server error for kFail.
  void serve(std::vector<std::string> answers) {
    // Answers are handed out by arrival alone, whatever the request holds, so a script must follow
    // the order in which the agents run.
    server_->post("/v1/messages", [this, answers = std::move(answers)](const httplib::Request&, httplib::Response& res) {
      // The handler runs on the server's threads, hence the atomic counter. It is not reset
      // between calls: a second run in the same test goes on where the first stopped.
      const std::size_t at = next_answer_++;
      // A request past the end of the script gets the same 500 as kFail, so an unexpected extra
      // request shows up as a failed run.
      if (at >= answers.size() || answers[at] == kFail) {
        res.status = 500;
        res.set_content(R"({"type":"error","error":{"type":"api_error","message":"scripted failure"}})",
                        "application/json");
        return;
      }
      res.set_content(answers[at] == kWriteNotes ? write_notes_stream() : answer_stream(answers[at]),
                      "text/event-stream");
    });
    ASSERT_TRUE(server_->start());
  }

  // Agents a, b and c differ only in name. Their tools are off, and a test that needs a tool call
  // turns them on for its agent.
  config::LoadedConfig configuration(config::AgentRouting routing, std::uint32_t max_rounds) const {
    config::LoadedConfig config;
    config::ProviderConfig& provider = config.providers["fake"];
    provider.type = config::ProviderType::Anthropic;
    provider.api_key = "k";
    provider.base_url = server_->url("/");
    for (const char* name : {"a", "b", "c"}) {
      config::AgentConfig& agent = config.agents.emplace_back();
      agent.name = agent.display_name = name;
      agent.provider = "fake";
      agent.model = "m";
      agent.color = "red";
      agent.tools = false;
    }
    config.settings.agent_to_agent_routing = routing;
    config.settings.agent_to_agent_max_rounds = max_rounds;
    // A retry would take the next answer of the script: after kFail, agent a would receive the
    // "fine" that is meant for b.
    config.settings.retry.max_retries_server_error = 0;
    return config;
  }

  struct Result {
    int code;
    std::string out;
    std::string err;
  };
  // Runs without an approval mode from the command line, and with exit_fd left at -1, so nothing
  // can stop the run early.
  Result run(config::LoadedConfig config, std::string prompt, bool json = false) {
    test::Capture out, err;
    const PromptModeIo io{.input_fd = null_fd_, .streams = {.out = out.file(), .err = err.file()}};
    const int code = run_prompt_mode_with(io, std::move(config), project_, std::move(prompt), json, false);
    return {code, out.text(), err.text()};
  }

  // Role and author of every saved message of the one session file.
  std::vector<std::string> saved_messages() const {
    const fs::path dir = project_ / ".zarn" / "sessions";
    auto rows = core::persistence::list_sessions(dir);
    EXPECT_TRUE(rows && rows->size() == 1);
    // The EXPECT above records a failure but does not return, and front() on an empty list would
    // be undefined.
    if (!rows || rows->empty()) return {};
    auto file = core::persistence::load_session(dir, rows->front().id);
    EXPECT_TRUE(file.has_value());
    std::vector<std::string> out;
    // A message without an agent name is shown with a dash, so the user's prompt reads "user:-"
    // and an answer from b reads "assistant:b".
    for (const auto& entry : file->messages) out.push_back(entry.role + ":" + entry.agent_name.value_or("-"));
    return out;
  }

  fs::path project_;
  int null_fd_ = -1;
  std::unique_ptr<zarn::test::LoopbackServer> server_ = std::make_unique<zarn::test::LoopbackServer>();
  std::atomic<std::size_t> next_answer_{0};
};

TEST_F(PromptModeRun, AFailedRunLetsTheQueueGoOnAndEndsWithOne) {
  serve({std::string(kFail), "fine"});
  const Result result = run(configuration(config::AgentRouting::Immediate, 10), "@a @b go");
  EXPECT_EQ(result.code, 1);
  // The heading of a ends its own line and no text follows, so the error has no line to close. The
  // single empty line is the separator printed before the second run.
  EXPECT_EQ(result.out, "[a]\n\n[b]\nfine\n");
  EXPECT_EQ(result.err, "Error [a]: API error: 500 Internal Server Error: scripted failure\n");
  // The failed run had no text, so it left no answer behind.
  EXPECT_EQ(saved_messages(), (std::vector<std::string>{"user:-", "assistant:b"}));
}

TEST_F(PromptModeRun, JsonRunsFollowEachOtherWithoutABlankLine) {
  // The answer of a addresses b, which @all has already queued. Still b answers only once: the
  // third text goes to c, and a fourth request would have failed.
  serve({"ask @b", "ok", "done"});
  const Result result = run(configuration(config::AgentRouting::Immediate, 10), "@all go", true);
  EXPECT_EQ(result.code, 0) << result.err;
  EXPECT_EQ(result.out,
            R"({"agent":"a","content":"ask @b","type":"text"})" "\n"
            R"({"agent":"b","content":"ok","type":"text"})" "\n"
            R"({"agent":"c","content":"done","type":"text"})" "\n");
  EXPECT_EQ(saved_messages(), (std::vector<std::string>{"user:-", "assistant:a", "assistant:b", "assistant:c"}));
}

// A run that went well but could not be kept is no success: one warning names the file.
TEST_F(PromptModeRun, ASessionThatCannotBeSavedWarnsAndEndsWithOne) {
  fs::create_directories(project_ / ".zarn");
  // A plain file in place of the sessions directory makes saving fail whatever rights the test
  // runs with, which removing write permission would not do for root.
  std::ofstream(project_ / ".zarn" / "sessions") << "not a directory";
  serve({"fine"});
  const Result result = run(configuration(config::AgentRouting::Immediate, 10), "@a go");
  EXPECT_EQ(result.code, 1);
  EXPECT_EQ(result.out, "[a]\nfine\n");
  // The file name between this prefix and ".toml" is not known to the test, so only the two ends
  // of the warning are compared.
  const std::string prefix = "Warning: Failed to save session to " + (project_ / ".zarn" / "sessions").string() + "/";
  EXPECT_TRUE(result.err.starts_with(prefix)) << result.err;
  EXPECT_TRUE(result.err.ends_with(".toml: IO error: Not a directory\n")) << result.err;
  // When the first line feed is also the last character, the stream holds exactly one line.
  EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << "said once: " << result.err;
}

// Without a mode on the command line nothing stops for consent; with one, what would ask is denied.
TEST_F(PromptModeRun, AnExplicitApprovalModeIsHonouredAndItsQuestionsDenied) {
  // Each pass makes two requests, the tool call and the closing text: the first pass takes answers
  // 0 and 1, the second takes 2 and 3.
  serve({std::string(kWriteNotes), "written", std::string(kWriteNotes), "not written"});
  for (const bool given : {false, true}) {
    SCOPED_TRACE(given ? "--approval-mode suggest" : "no --approval-mode");
    auto config = configuration(config::AgentRouting::Immediate, 0);
    config.agents.front().tools = true;
    // Suggest is set in both passes, so the flag alone makes the difference. When it is false, the
    // run replaces this setting with full-auto and the file is written.
    config.settings.approval_mode = config::ApprovalMode::Suggest;
    test::Capture out, err;
    const PromptModeIo io{.input_fd = null_fd_, .streams = {.out = out.file(), .err = err.file()}};
    // A denied tool call does not fail the run: the agent is told and goes on to its closing text,
    // so the code is 0 both times.
    EXPECT_EQ(run_prompt_mode_with(io, std::move(config), project_, "@a write", false, given), 0);
    EXPECT_EQ(fs::exists(project_ / "notes.txt"), !given);
    EXPECT_EQ(err.text(), given ? "  ✗ Denied (non-interactive): Tool 'write_file' requires approval but prompt "
                                  "mode is non-interactive. Use TUI mode or add an allow_rule.\n"
                                : "");
    // Otherwise the file from the first pass would still exist in the second and look as if the
    // denied call had written it.
    fs::remove(project_ / "notes.txt");
  }
}

// Told to go while an answer streams (a signal, in the program): what was printed is kept, marked
// as cancelled, and saved; the agent still queued does not answer.
TEST_F(PromptModeRun, ToldToGoMidAnswerKeepsWhatWasPrinted) {
  // The events stop after one piece of text, with no content_block_stop or message_stop, so the
  // answer never completes by itself and only the stop can end the run.
  const std::vector<std::string> half_an_answer = {
      zarn::test::sse_event(R"({"type":"message_start","message":{"usage":{"input_tokens":4,"output_tokens":1}}})",
                            "message_start") +
          zarn::test::sse_event(R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})",
                                "content_block_start"),
      zarn::test::sse_event(R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Half of it"}})",
                            "content_block_delta")};
  server_->post("/v1/messages", zarn::test::stream_chunks(*server_, half_an_answer, {.stall_at_end = true}));
  ASSERT_TRUE(server_->start());
  // Output goes to a pipe and not to a Capture, because the test has to see the text arrive while
  // the run is still going.
  int printed_pipe[2];
  int told_pipe[2];
  ASSERT_EQ(::pipe(printed_pipe), 0);
  ASSERT_EQ(::pipe(told_pipe), 0);
  // The stream now owns the write end. The fclose in the thread closes it, which gives the last
  // read loop its end of file and is why that descriptor is missing from the closing list.
  std::FILE* out = ::fdopen(printed_pipe[1], "w");
  test::Capture err;
  std::thread prompt_mode([&] {
    const PromptModeIo io{.input_fd = null_fd_, .streams = {.out = out, .err = err.file()}, .exit_fd = told_pipe[0]};
    (void)run_prompt_mode_with(io, configuration(config::AgentRouting::Immediate, 10), project_, "@a @b go", false,
                               false);
    std::fclose(out);
  });
  std::string printed;
  char buffer[256];
  // The heading and the text can come in separate reads, so the search covers everything gathered
  // so far. Leaving on end of file or error keeps a run that ended early from blocking the test.
  while (printed.find("Half of it") == std::string::npos) {
    const ssize_t n = ::read(printed_pipe[0], buffer, sizeof buffer);
    if (n <= 0) break;
    printed.append(buffer, static_cast<std::size_t>(n));
  }
  // Sent only once the text has been seen, so the stop falls within the answer and not before it.
  ASSERT_EQ(::write(told_pipe[1], "x", 1), 1);
  prompt_mode.join();
  for (ssize_t n = 0; (n = ::read(printed_pipe[0], buffer, sizeof buffer)) > 0;) printed.append(buffer, static_cast<std::size_t>(n));
  for (const int fd : {printed_pipe[0], told_pipe[0], told_pipe[1]}) ::close(fd);

  // No line feed follows the text, and no heading for b appears. The cancel mark is only in the
  // saved message, checked below.
  EXPECT_EQ(printed, "[a]\nHalf of it");
  EXPECT_EQ(err.text(), "");
  EXPECT_EQ(saved_messages(), (std::vector<std::string>{"user:-", "assistant:a"}));
  const fs::path dir = project_ / ".zarn" / "sessions";
  auto rows = core::persistence::list_sessions(dir);
  ASSERT_TRUE(rows && !rows->empty());
  auto file = core::persistence::load_session(dir, rows->front().id);
  ASSERT_TRUE(file && !file->messages.empty());
  EXPECT_EQ(file->messages.back().content, "Half of it\n\n[Cancelled by user]");
}

TEST_F(PromptModeRun, AddressingFailsBeforeStandardInputIsRead) {
  serve({});
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // One byte waits in the pipe and the write end stays open. A call that read its input to the end
  // would block here, and one that read a little would take the byte checked for below.
  ASSERT_EQ(::write(fds[1], "x", 1), 1);
  test::Capture out, err;
  const PromptModeIo io{.input_fd = fds[0], .streams = {.out = out.file(), .err = err.file()}};
  const struct {
    std::string prompt;
    std::string err;
  } rows[] = {
      {"hi @nobody", "Error: Prompt mode requires @agent or @all addressing\n"},
      {"@bob hi", "Error: No agent named bob (agents: a, b, c)\n"},
      {"   ", "Error: empty input\n"},
      {"@a #b", "Error: cannot mix @ and # addressing in the same message\n"},
  };
  // The rows share one Capture, so this counts the bytes expected so far. The first message is 54
  // bytes and the second 44: after the second row the count is 98 and the comparison starts at 98
  // - 44 = 54. As it runs to the end of the text, extra output would show too.
  std::size_t seen = 0;
  for (const auto& row : rows) {
    EXPECT_EQ(run_prompt_mode_with(io, configuration(config::AgentRouting::Immediate, 10), project_, row.prompt,
                                   false, false),
              2);
    seen += row.err.size();
    EXPECT_EQ(err.text().substr(seen - row.err.size()), row.err);
  }
  char byte = 0;
  EXPECT_EQ(::read(fds[0], &byte, 1), 1) << "standard input was consumed";
  ::close(fds[0]);
  ::close(fds[1]);
  EXPECT_FALSE(fs::exists(project_ / ".zarn" / "sessions"));
  EXPECT_TRUE(server_->requests().empty());
}


// Told to go while the piped input is still coming (a signal, in the program), or before it came:
// the call ends at once, and nothing is sent or saved after it.
TEST_F(PromptModeRun, ToldToGoWhileTheInputIsReadSendsNothing) {
  serve({"never asked"});
  for (const bool writer_goes_on : {true, false}) {
    SCOPED_TRACE(writer_goes_on ? "during the read" : "before the read");
    int input[2];
    int told[2];
    ASSERT_EQ(::pipe(input), 0);
    ASSERT_EQ(::pipe(told), 0);
    ASSERT_EQ(::write(input[1], "half of the input\n", 18), 18);
    // In this pass the input is complete and the stop is already readable when the call begins;
    // the stop must win over input that could be read.
    if (!writer_goes_on) {
      ::close(input[1]);
      ASSERT_EQ(::write(told[1], "x", 1), 1);
    }
    std::thread teller([&] {
      if (!writer_goes_on) return;
      // The pause gives the call time to start waiting for more input, which cannot end as the
      // write end is still open.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      EXPECT_EQ(::write(told[1], "x", 1), 1);
    });
    test::Capture out, err;
    const PromptModeIo io{.input_fd = input[0], .streams = {.out = out.file(), .err = err.file()}, .exit_fd = told[0]};
    // kToldToGo has the same value as the code for a failed run, so the empty streams and the
    // missing requests are what tell the two apart.
    EXPECT_EQ(run_prompt_mode_with(io, configuration(config::AgentRouting::Immediate, 10), project_, "@a sum", false,
                                   false),
              kToldToGo);
    teller.join();
    for (const int fd : {input[0], told[0], told[1]}) ::close(fd);
    // In the other pass it is closed already, and closing it twice could hit a descriptor that has
    // since reused the number.
    if (writer_goes_on) ::close(input[1]);
    EXPECT_EQ(out.text(), "");
    EXPECT_EQ(err.text(), "");
  }
  EXPECT_TRUE(server_->requests().empty());
  EXPECT_FALSE(fs::exists(project_ / ".zarn" / "sessions"));
}

// What could not be written to standard output makes the call fail, though the run went well.
TEST_F(PromptModeRun, AnAnswerThatCannotBeWrittenEndsWithOne) {
  serve({"fine"});
  // Writes to this device fail with "no space left". The text is short enough to sit in the
  // stream's buffer, so the failure appears at the flush and not in fwrite.
  std::FILE* full = std::fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  test::Capture err;
  const PromptModeIo io{.input_fd = null_fd_, .streams = {.out = full, .err = err.file()}};
  EXPECT_EQ(run_prompt_mode_with(io, configuration(config::AgentRouting::Immediate, 10), project_, "@a go", false,
                                 false),
            1);
  std::fclose(full);
  // The heading, the text and the closing line feed all fail to be written, yet the error is
  // reported once.
  EXPECT_EQ(err.text(), "Error: failed to write to standard output: No space left on device (os error 28)\n");
  // The session is saved as usual, so the exit code of 1 comes from the output alone.
  EXPECT_EQ(saved_messages(), (std::vector<std::string>{"user:-", "assistant:a"}));
}

}  // namespace
}  // namespace zarn::cli::prompt_mode
