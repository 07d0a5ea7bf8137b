/*
 * Takes the tool calls of one model answer from parsing to tool messages. The calls are first
 * sorted, before one of them runs, into refused, concurrent, sequential and asked lists, which are
 * then worked off in that order. The result of a call that ran reaches the journal twice: as the
 * call ends, from the thread that ran it, and as a tool message when the calling thread appends it
 * to the conversation and the run's messages. Results are held back until the last list is done,
 * so what a client sees and what the history holds follow the lists, not the order of the model's
 * calls.
 */
#include "core/agent/tool_round.hpp"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <utility>

#include "core/agent/approval.hpp"
#include "core/agent/tool_message.hpp"
#include "platform/runtime/guarded.hpp"
#include "platform/runtime/oneshot.hpp"
#include "tools/builtin/catalogue.hpp"
#include "tools/result_text.hpp"

namespace zarn::core::agent {

namespace {

// A call of the model's answer with its arguments parsed and its facts read, once for the whole
// round; the facts hold the catalogue entry and the tool every later step uses.
struct ReadCall {
  // Borrowed from the caller's span, so the calls must stay in place until the round returns.
  const llm::ToolCall* call;
  ParsedArguments arguments;
  CallFacts facts;

  const ToolLookup& lookup() const { return facts.lookup; }
  std::string label() const { return facts.lookup.label(call->name); }
};

struct DeniedCall {
  ReadCall call;
  std::string reason;
};

struct AskedCall {
  ReadCall call;
  ApprovalAsk ask;
};

// Each call lands in exactly one list, and a list keeps the model's order among its own calls.
struct ClassifiedRound {
  std::vector<DeniedCall> denied;
  std::vector<ReadCall> concurrent;
  std::vector<ReadCall> sequential;
  std::vector<AskedCall> asked;
};

ClassifiedRound classify(const AgentTurnContext& context, std::span<const llm::ToolCall> calls) {
  const ApprovalContext approval{
      .rules = context.rules,
      .workspace_root = std::string(context.workspace_root),
      .approval_mode = context.approval_mode,
      .tools = context.tools.get(),
      .session_approvals = &context.session_approvals,
  };
  ClassifiedRound round;
  for (const auto& call : calls) {
    ReadCall read{&call, parse_call_arguments(call.arguments), {}};
    read.facts = read_call_facts(call.name, read.arguments.get(), approval.workspace_root, approval.tools);
    // Arguments its tool cannot take: the call fails with the tool's own error, which the model
    // can correct, and never runs, so there is nothing for a rule or the user to judge.
    if (argument_error({read.arguments, call.arguments, call.name, call.id, read.lookup()})) {
      // Goes to the concurrent list even when its tool needs approval, as the call ends in an
      // error without the tool running.
      round.concurrent.push_back(std::move(read));
      continue;
    }
    // A decision that is neither a denial nor a question lets the call run. Permission does not
    // make it concurrent: a tool that needs approval still runs alone, so a write_file call let
    // through by an allow rule goes to the sequential list.
    ApprovalDecision decision = check_approval(read.facts, approval);
    if (auto* deny = std::get_if<ApprovalDeny>(&decision)) {
      round.denied.push_back({std::move(read), std::move(deny->reason)});
    } else if (auto* ask = std::get_if<ApprovalAsk>(&decision)) {
      round.asked.push_back({std::move(read), std::move(*ask)});
    } else {
      (read.lookup().needs_approval() ? round.sequential : round.concurrent).push_back(std::move(read));
    }
  }
  return round;
}

// Takes the result by value and empties it into the message. A caller that still needs the result
// must pass a copy, as ended() does.
llm::ChatMessage result_message(const AgentTurnContext& context, ToolExecResult result) {
  llm::ChatMessage message =
      tool_message(std::move(result.tool_call_id), std::move(result.tool_name), std::move(result.content), result.outcome);
  message.images = std::move(result.images);
  message.whisper_targets = context.whisper_targets;
  return message;
}

// Its result goes into the journal now; the round appends it once every call has one.
ToolExecResult ended(const AgentTurnContext& context, ToolExecResult result) {
  // Worker threads reach this line too, so the journal gets these calls from several threads at
  // once. The result is copied into the message and returned whole.
  context.journal->call_ended(result_message(context, result));
  return result;
}

// Keeps the journal and both message lists in step. It is used from the calling thread alone, once
// the workers have been joined, so the lists need no lock.
class RoundWriter {
 public:
  RoundWriter(AgentTurnContext& context, std::vector<llm::ChatMessage>& conversation,
              std::vector<llm::ChatMessage>& run_messages)
      : context_(context), conversation_(conversation), run_messages_(run_messages) {}

  void started(const ReadCall& read) {
    const llm::ToolCall& call = *read.call;
    context_.events.send(ToolCallStarted{call.name, read.label(), call.arguments, read.arguments});
  }

  // A refusal by a rule: not whispered, since no tool of the whisper's ran.
  void append_denied(const llm::ToolCall& call, std::string_view reason) {
    append(tool_message(call.id, call.name, rule_denied_text(reason), llm::ToolOutcome::DeniedByRule));
  }

  // Leaves the result moved from: read its content for previews or summaries before this call.
  void append_result(ToolExecResult& result) { append(result_message(context_, std::move(result))); }

  std::vector<llm::ChatMessage>& run_messages() { return run_messages_; }

 private:
  // The journal comes first and the last list takes the message by move, so the two earlier steps
  // must stay copies.
  void append(llm::ChatMessage message) {
    context_.journal->append(message);
    run_messages_.push_back(message);
    conversation_.push_back(std::move(message));
  }

  AgentTurnContext& context_;
  std::vector<llm::ChatMessage>& conversation_;
  std::vector<llm::ChatMessage>& run_messages_;
};

// Runs on worker threads as well as on the calling one. protected_path_approved stays false unless
// the user was asked about this very call.
ToolExecResult run_call(const AgentTurnContext& context, const ReadCall& read, bool protected_path_approved = false) {
  const llm::ToolCall& call = *read.call;
  ToolExecResult result;
  auto done = platform::runtime::run_guarded("tool call", [&] {
    result = execute_tool_call({read.arguments, call.arguments, call.name, call.id, read.lookup()}, context.events,
                               context.tools, protected_path_approved, context.stop);
  });
  // A failure reported by the guard replaces whatever was in the result with an error under the
  // same id and name, so the model still gets an answer to this call.
  if (!done) {
    result = {call.id, call.name, tools::ToolError::execution_failed(done.error().what).message(), {}, true};
  }
  return ended(context, std::move(result));
}

// Up to settings.worker_threads threads take the calls in turn, so no more than that many run at
// once; when no thread can start, this one takes them.
std::vector<ToolExecResult> run_together(const AgentTurnContext& context, std::span<const ReadCall> calls) {
  // Sized up front so that each worker writes only the slot of the index it took. That needs no
  // lock and keeps results[i] matched to calls[i] whatever order the calls end in.
  std::vector<ToolExecResult> results(calls.size());
  std::atomic<std::size_t> next{0};
  const auto take_calls = [&] {
    // The atomic increment hands each index to one worker; a worker stops at the first index past
    // the end.
    for (std::size_t i = next++; i < calls.size(); i = next++) results[i] = run_call(context, calls[i]);
  };
  // Four calls with a setting of 2 give 2 workers, and a setting of 0 counts as 1. With no calls
  // this is 0, and take_calls returns at once.
  const std::size_t workers = std::min<std::uint64_t>(calls.size(), std::max<std::uint64_t>(context.worker_threads, 1));
  if (workers <= 1) {
    take_calls();
    return results;
  }
  std::vector<std::jthread> threads;
  threads.reserve(workers);
  for (std::size_t k = 0; k < workers; ++k) {
    try {
      // The thread gets a copy of the lambda, but its captures still refer to this function's
      // locals, which must outlive the thread.
      threads.emplace_back(take_calls);
    } catch (const std::system_error&) {
      // Fewer threads than planned are enough, since those that started go on taking calls until
      // none is left.
      break;
    }
  }
  if (threads.empty()) take_calls();
  // Must come before the return, which may move the results out before the destructor of `threads`
  // would have joined them.
  threads.clear();  // joins
  return results;
}

// Blocks the round until the user answers, so questions are put one at a time.
ApprovalAnswer ask(AgentTurnContext& context, const AskedCall& asked) {
  const llm::ToolCall& call = *asked.call.call;
  auto [responder, answer] = platform::runtime::make_oneshot<ApprovalAnswer>();
  // A request that cannot be delivered takes its responder with it: the answer reads as Deny.
  context.events.send(ApprovalRequest{.tool_name = call.name,
                                      .label = asked.call.label(),
                                      .arguments = call.arguments,
                                      .scope = asked.ask.always.shown,
                                      .reason = asked.ask.reason,
                                      .responder = std::move(responder),
                                      .allow_always = asked.ask.allow_always,
                                      .parsed = asked.call.arguments});
  return wait_for_approval(answer);
}

// No tool ran, yet the refusal goes through ended() like a real result, so the journal has it at
// once and it is whispered as the run is.
ToolExecResult user_denied(const AgentTurnContext& context, const llm::ToolCall& call) {
  return ended(context, {call.id, call.name, user_denied_text(call.name), {}, true, llm::ToolOutcome::DeniedByUser});
}

// These two overloads let send_results take the plain lists and the asked list alike.
const ReadCall& read_call(const ReadCall& call) { return call; }
const ReadCall& read_call(const AskedCall& call) { return call.call; }

// `results[i]` is the result of `calls[i]`.
template <class Call>
void send_results(AgentTurnContext& context, RoundWriter& writer, std::vector<ToolExecResult>& results,
                  const std::vector<Call>& calls) {
  for (std::size_t i = 0; i < results.size(); ++i) {
    ToolExecResult& result = results[i];
    // The preview and the summary read the content that append_result moves away, so both events
    // must be sent before it.
    for (auto& line : result_preview(result, read_call(calls[i]).lookup())) {
      context.events.send(ToolOutput{std::move(line)});
    }
    context.events.send(ToolResult{result.tool_name, summarize_tool_result(result)});
    writer.append_result(result);
  }
}

}  // namespace

std::vector<std::string> result_preview(const ToolExecResult& result, const ToolLookup& lookup) {
  std::vector<std::string> preview;
  const bool previewed = tools::builtin::previews_result(result.tool_name, lookup.catalogue);
  if (result.is_error || result.content.empty() || !previewed) return preview;
  const tools::ShownLines shown = tools::shown_result_lines(result.content);
  preview.assign(shown.lines.begin(), shown.lines.end());
  // The notice is one line more than those shown: a 250-line result with 200 shown gives 201
  // entries.
  if (shown.omitted > 0) preview.push_back(tools::omitted_lines_notice(shown.omitted));
  return preview;
}

std::string summarize_tool_result(const ToolExecResult& result) {
  return tools::result_summary(result.content, result.is_error);
}

RoundOutcome run_tool_round(AgentTurnContext& context, std::vector<llm::ChatMessage>& conversation,
                            std::vector<llm::ChatMessage>& run_messages, std::span<const llm::ToolCall> calls) {
  ClassifiedRound round = classify(context, calls);
  RoundWriter writer(context, conversation, run_messages);

  // Refusals are appended right away, so they stand before the other tool messages of the round
  // and stay there even if it is abandoned later.
  for (const auto& denied : round.denied) {
    const llm::ToolCall& call = *denied.call.call;
    writer.started(denied.call);
    context.events.send(ToolDenied{call.name, denied.reason});
    writer.append_denied(call, denied.reason);
  }

  // Announced here and not by the workers, so these events keep the order of the calls and all
  // come before the first progress line.
  for (const auto& call : round.concurrent) writer.started(call);
  std::vector<ToolExecResult> concurrent = run_together(context, round.concurrent);

  std::vector<ToolExecResult> sequential;
  for (const auto& call : round.sequential) {
    // The results so far are dropped from the conversation here, but ended() has already given
    // them to the journal.
    if (abandoned(context)) return RoundOutcome::Abandoned;
    writer.started(call);
    sequential.push_back(run_call(context, call));
  }

  std::vector<ToolExecResult> asked;
  for (std::size_t i = 0; i < round.asked.size(); ++i) {
    const AskedCall& call = round.asked[i];
    if (abandoned(context)) return RoundOutcome::Abandoned;
    writer.started(call.call);
    const ApprovalAnswer answer = ask(context, call);
    if (answer == ApprovalAnswer::Abort) {
      // The model must see a result for every call it made, should the history be replayed.
      for (auto* group : {&concurrent, &sequential, &asked}) {
        // On an abort the finished results are appended without their preview and ToolResult
        // events; TurnError is the next event.
        for (auto& result : *group) writer.append_result(result);
      }
      // Starts at the call just asked about, which has no result yet, and covers those whose
      // question was never put.
      for (std::size_t rest = i; rest < round.asked.size(); ++rest) {
        const llm::ToolCall& aborted = *round.asked[rest].call.call;
        ToolExecResult result{aborted.id, aborted.name, std::string(kAbortedText), {}, true, llm::ToolOutcome::Aborted};
        writer.append_result(result);
      }
      // Moves the run's messages out of the caller's vector, so everything must be appended before
      // this and the vector not read after it.
      send_final_event(context, TurnError{std::string(kAbortedText), std::move(writer.run_messages())});
      return RoundOutcome::Aborted;
    }
    if (answer == ApprovalAnswer::Deny) {
      asked.push_back(user_denied(context, *call.call.call));
      continue;
    }
    // The calls of this round were sorted before this answer, so a later one in the asked list is
    // still asked about even if the new approval covers it.
    if (answer == ApprovalAnswer::ApproveAlways) remember_always_approval(context.session_approvals, call.ask.always);
    asked.push_back(run_call(context, call.call, call.ask.protected_path));
  }

  send_results(context, writer, concurrent, round.concurrent);
  send_results(context, writer, sequential, round.sequential);
  send_results(context, writer, asked, round.asked);
  return RoundOutcome::Finished;
}

}  // namespace zarn::core::agent
