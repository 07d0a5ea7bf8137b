/*
 * Runs an agent loop on the calling thread while a second thread relays its events to the caller's
 * channel and keeps the final text. The loop writes to a private channel, relay_task_events reads
 * it, and joining the relay thread hands the collected result back to run_isolated_task. When the
 * config has an abandoned callback, both threads call it, so it must tolerate calls from two
 * threads at once. Once it says true, the relay closes the run channel and requests a stop, while
 * WatchedProvider and WatchedStream keep the loop from asking the model for more.
 */
#include "core/task/task.hpp"

#include <chrono>
#include <optional>
#include <stop_token>
#include <system_error>
#include <thread>
#include <utility>

#include "core/agent/agent_loop.hpp"
#include "core/agent/run.hpp"
#include "platform/runtime/guarded.hpp"

namespace zarn::core::task {

namespace {

// How often a relay with nothing to pass on looks whether its run was abandoned.
constexpr auto kAbandonPoll = std::chrono::milliseconds(50);

constexpr std::string_view kAbandonedText = "the run was abandoned";

// Ends the stream with an error once the run is abandoned, so the loop stops at its next item.
class WatchedStream final : public llm::LlmStream {
 public:
  // Keeps a reference to the provider's function, so the WatchedProvider must outlive the streams
  // it hands out.
  WatchedStream(std::unique_ptr<llm::LlmStream> inner, const std::function<bool()>& abandoned)
      : inner_(std::move(inner)), abandoned_(abandoned) {}
  std::optional<llm::LlmStreamEvent> next() override {
    if (ended_) return std::nullopt;
    // Asked before inner_ is touched, because chat() hands over a null inner_ when the run was
    // already abandoned. The callback must therefore keep saying true once it has said so.
    if (abandoned_()) {
      ended_ = true;
      inner_.reset();
      return llm::stream::Error{std::string(kAbandonedText)};
    }
    return inner_->next();
  }

 private:
  std::unique_ptr<llm::LlmStream> inner_;
  const std::function<bool()>& abandoned_;
  bool ended_ = false;
};

// The run's provider, asking nothing more of the model once the run is abandoned; a request in
// flight is cut through the stop token the relay requests.
class WatchedProvider final : public llm::LlmProvider {
 public:
  WatchedProvider(const llm::LlmProvider& inner, std::function<bool()> abandoned, std::stop_token stop)
      : inner_(inner), abandoned_(std::move(abandoned)), stop_(std::move(stop)) {}

  [[nodiscard]] std::expected<std::unique_ptr<llm::LlmStream>, llm::LlmError> chat(
      std::span<const llm::ChatMessage> messages, std::span<const tools::ToolDefinition> tools,
      const config::SamplingConfig& sampling, const llm::RetryCallback& on_status, std::stop_token) const override {
    std::unique_ptr<llm::LlmStream> inner;
    // When the run is already abandoned, chat() still succeeds: the loop gets a stream whose first
    // next() gives the abandoned error, and no request is made.
    if (!abandoned_()) {
      auto stream = inner_.chat(messages, tools, sampling, on_status, stop_);
      if (!stream) return std::unexpected(std::move(stream.error()));
      inner = std::move(*stream);
    }
    return std::make_unique<WatchedStream>(std::move(inner), abandoned_);
  }

 private:
  const llm::LlmProvider& inner_;
  std::function<bool()> abandoned_;
  std::stop_token stop_;
};

llm::ChatMessage plain_message(llm::MessageRole role, std::string content) {
  llm::ChatMessage message;
  message.role = role;
  message.content = std::move(content);
  message.created_at = std::chrono::system_clock::now();
  return message;
}

// Runs the loop; a failure escaping it still ends the run with one final event.
void run_loop(TaskConfig& config, const llm::LlmProvider& provider, EventSender& run_sender,
              std::vector<llm::ChatMessage>& history) {
  if (!config.registry) config.registry = std::make_shared<const tools::ToolSet>();
  // The context below dereferences this pointer, so a config without approvals gets a fresh set
  // first.
  if (!config.session_approvals) config.session_approvals = make_session_approvals();
  agent::AgentTurnContext context{
      .whisper_targets = std::nullopt,
      .provider = provider,
      .tools = config.registry,
      .tool_definitions = std::move(config.tool_definitions),
      .sampling = config.sampling,
      .on_status = agent::make_retry_reporter(run_sender),
      .events = run_sender,
      .agent_name = config.agent_name,
      .session_approvals = *config.session_approvals,
      .rules = config.rules,
      .workspace_root = config.workspace_root,
      .max_tool_rounds = config.max_rounds,
      .approval_mode = config.approval_mode,
      .stop = config.stop,
      .worker_threads = config.worker_threads,
  };
  auto looped = platform::runtime::run_guarded("isolated task", [&] { agent::run_agent_loop(context, history); });
  // A failure that comes after the loop's own final event adds no second one.
  if (!looped && !context.final_event_sent) run_sender.send(TurnError{looped.error().message(), {}});
  context.on_status = nullptr;  // gives up the callback's clone of the sender
}

}  // namespace

CollectedRun relay_task_events(EventReceiver events, EventSender forward, const std::function<bool()>& abandoned) {
  CollectedRun collected;
  while (true) {
    // Checked before each receive, so events still queued when the run is abandoned are not
    // forwarded.
    if (abandoned && abandoned()) {
      events.close();  // the loop sees its front end gone; queued approval requests read as Deny
      break;
    }
    std::optional<AgentEvent> event;
    if (abandoned) {
      // A timeout only leads back to the check above, so an idle relay notices abandonment after
      // about 50 ms. A channel that closes without a final event leaves the text empty and
      // is_error false.
      auto received = events.recv_for(kAbandonPoll);
      if (!received) {
        if (received.error() == platform::runtime::RecvError::Closed) break;
        continue;
      }
      event = std::move(*received);
    } else {
      event = events.recv();
      if (!event) break;
    }
    bool last = false;
    if (auto* complete = std::get_if<TurnComplete>(&*event)) {
      // Copied rather than moved, because the whole event is still forwarded below.
      collected.text = complete->answer.content;
      last = true;
    } else if (auto* error = std::get_if<TurnError>(&*event)) {
      collected.text = error->message;
      collected.is_error = true;
      last = true;
    }
    forward.send(std::move(*event));
    if (last) break;
  }
  forward.release();
  return collected;
}

TaskOutcome run_isolated_task(TaskConfig config, EventSender forward) {
  auto [run_sender, run_receiver] = make_event_channel();

  std::stop_source stop;
  std::function<bool()> relay_watch;
  if (config.abandoned) {
    // Copies of a stop_source share one state, so a stop requested here reaches the token given to
    // WatchedProvider. The relay thread has to request it, since the loop's thread may be blocked
    // inside a model request.
    relay_watch = [abandoned = config.abandoned, stop]() mutable {
      if (!abandoned()) return false;
      stop.request_stop();
      return true;
    };
  }

  std::optional<CollectedRun> collected;
  std::optional<std::jthread> relay;
  try {
    relay.emplace([&collected, watch = std::move(relay_watch), receiver = std::move(run_receiver),
                   forward = std::move(forward)]() mutable {
      auto relayed = platform::runtime::run_guarded("task relay", [&] {
        collected = relay_task_events(std::move(receiver), std::move(forward), watch);
      });
      if (!relayed) collected.reset();
    });
  } catch (const std::system_error&) {
    return {std::string(kRelayFailedText), true};
  }

  std::vector<llm::ChatMessage> history{plain_message(llm::MessageRole::System, std::move(config.system_prompt)),
                                        plain_message(llm::MessageRole::User, std::move(config.task))};
  if (config.provider && config.abandoned) {
    WatchedProvider watched(*config.provider, config.abandoned, stop.get_token());
    run_loop(config, watched, run_sender, history);
  } else if (config.provider) {
    run_loop(config, *config.provider, run_sender, history);
  } else {
    run_sender.send(TurnError{"the agent has no provider", {}});
  }
  // Must come before the join: a relay still waiting for a final event returns only when the last
  // sender is gone and the channel ends.
  run_sender.release();
  relay->join();

  // Read only after the join, as the relay thread writes it; it is empty only when the relay
  // failed.
  if (!collected) return {std::string(kRelayFailedText), true};
  return {std::move(collected->text), collected->is_error};
}

}  // namespace zarn::core::task
