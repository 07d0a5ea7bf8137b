/*
 * Drives a run by alternating between reading one provider stream into a StreamResult and handing
 * the calls it collected to run_tool_round. The answer's text is kept in the context's journal
 * instead, so text blocks are noted as offsets into it until the message is built. A round's
 * message goes both to the run's totals, which the final event carries, and to the conversation,
 * which the next request sends. Usage and server tool uses add up over the run, while thinking and
 * raw blocks of the final answer come from the last round alone. An abandoned run, or one whose
 * tool round does not finish, returns without a final event from here.
 */
#include "core/agent/agent_loop.hpp"

#include <chrono>
#include <string>
#include <utility>
#include <variant>

#include "core/agent/tool_round.hpp"
#include "platform/log/log.hpp"

namespace zarn::core::agent {

namespace {

constexpr std::string_view kLogTarget = "zarn_core::agent::agent_loop";

// Lives for the whole run, where a StreamResult lives for one answer. The final event moves
// messages out, so sending it has to be the last use.
struct RunTotals {
  std::vector<llm::ChatMessage> messages;
  std::vector<llm::ServerToolUse> server_tool_uses;
  llm::TokenUsage usage;
};

// The provider's total is summed as given and not worked out from the other two: 7/3/10 plus 1/1/2
// gives 8/4/12.
void add_usage(llm::TokenUsage& total, const llm::TokenUsage& round) {
  // Unsigned addition wraps, as the totals must.
  total.prompt_tokens += round.prompt_tokens;
  total.completion_tokens += round.completion_tokens;
  total.total_tokens += round.total_tokens;
}

// Applies one stream item other than text; false when reading must stop.
bool apply_stream_event(llm::LlmStreamEvent& item, StreamResult& result, AgentTurnContext& context) {
  namespace s = llm::stream;
  return std::visit(
      [&](auto& event) -> bool {
        using E = std::decay_t<decltype(event)>;
        if constexpr (std::is_same_v<E, s::TextDelta>) {
          // Has to come before the send, which moves the text away. It also keeps the text when
          // the send finds the receiver gone.
          context.journal->append_text(event.text);
          // As the stream handed it on: the text of one read of the network, in one piece.
          return context.events.send(TextDelta{std::move(event.text)});
        } else if constexpr (std::is_same_v<E, s::ToolCall>) {
          platform::log::debug(kLogTarget, "Tool call received from LLM",
                               {{"agent", context.agent_name}, {"tool", event.call.name}});
          result.tool_calls.push_back(std::move(event.call));
          return true;
        } else if constexpr (std::is_same_v<E, s::ThinkingDelta>) {
          return context.events.send(ThinkingDelta{std::move(event.text)});
        } else if constexpr (std::is_same_v<E, s::ThinkingBlock>) {
          result.thinking_blocks.push_back(std::move(event.block));
          return true;
        } else if constexpr (std::is_same_v<E, s::ServerToolStarted>) {
          return context.events.send(ServerToolStarted{std::move(event.name)});
        } else if constexpr (std::is_same_v<E, s::ServerToolUse>) {
          // Copied, because the event below moves the name and query out of the original.
          result.server_tool_uses.push_back(event.use);
          return context.events.send(ServerToolUsed{std::move(event.use.name), std::move(event.use.query)});
        } else if constexpr (std::is_same_v<E, s::RawContentBlock>) {
          // Its text is the end of the round's text so far; a block claiming more gets no text.
          const std::size_t streamed = context.journal->text_size();
          // Keeps the unsigned subtraction below from wrapping. With "First.Then" streamed (10)
          // and a block claiming 4, the stretch starts at 6; a block claiming 0 keeps the content
          // it came with.
          if (event.streamed_text > streamed) {
            if (event.block.is_object()) event.block["text"] = "";
          } else if (event.streamed_text > 0) {
            // Noted before the push_back, so the current size is the index this block is about to
            // get.
            result.streamed_texts.push_back(
                {result.raw_content_blocks.size(), streamed - event.streamed_text, event.streamed_text});
          }
          result.raw_content_blocks.push_back(std::move(event.block));
          return true;
        } else if constexpr (std::is_same_v<E, s::Refusal>) {
          // The text streamed so far stays in the round's text: what the failed run leaves.
          result.tool_calls.clear();
          result.thinking_blocks.clear();
          result.raw_content_blocks.clear();
          result.streamed_texts.clear();
          result.error = refusal_text(event.category, event.explanation);
          // Reading goes on so that a later Usage item still counts. The error already decides the
          // outcome, since the loop looks at it before any tool calls.
          return true;
        } else if constexpr (std::is_same_v<E, s::Usage>) {
          // Usage closes an answer: items after it are not read.
          result.usage = event.usage;
          return false;
        } else {
          // A new kind of stream item fails to compile here until it gets a branch of its own.
          static_assert(std::is_same_v<E, s::Error>);
          result.error = std::move(event.text);
          return false;
        }
      },
      item);
}

// Copies from the answer because run_agent_loop still passes its tool calls to run_tool_round
// afterwards.
llm::ChatMessage round_assistant_message(std::string text, StreamResult& answer, const AgentTurnContext& context) {
  llm::ChatMessage message;
  message.role = llm::MessageRole::Assistant;
  message.content = std::move(text);
  message.agent_name = std::string(context.agent_name);
  message.tool_calls = answer.tool_calls;
  message.thinking_blocks = answer.thinking_blocks;
  // The content must be set by now, as the streamed texts are offsets into it.
  message.raw_content_blocks = llm::RawBlocks(answer.raw_content_blocks, answer.streamed_texts, message.content);
  message.whisper_targets = context.whisper_targets;
  message.created_at = std::chrono::system_clock::now();
  return message;
}

// Unlike a round's message it carries no tool calls, and it sums up the run.
llm::ChatMessage final_assistant_message(StreamResult& answer, RunTotals& totals, const AgentTurnContext& context) {
  // Empties the journal: from here on the answer holds the text.
  llm::ChatMessage message = llm::assistant_message(context.journal->take_text(), std::string(context.agent_name));
  message.server_tool_uses = std::move(totals.server_tool_uses);
  message.thinking_blocks = std::move(answer.thinking_blocks);
  message.raw_content_blocks =
      llm::RawBlocks(std::move(answer.raw_content_blocks), answer.streamed_texts, message.content);
  message.usage = totals.usage;
  message.whisper_targets = context.whisper_targets;
  message.created_at = std::chrono::system_clock::now();
  return message;
}

// Leaves run_messages moved from, so the run must end with this call. The journal is not touched.
void send_error(AgentTurnContext& context, std::string message, std::vector<llm::ChatMessage>& run_messages) {
  send_final_event(context, TurnError{std::move(message), std::move(run_messages)});
}

}  // namespace

// A string that is present but empty still counts: an empty explanation ends the text with ": ".
std::string refusal_text(const std::optional<std::string>& category, const std::optional<std::string>& explanation) {
  std::string text = "Model refused to respond (safety refusal";
  if (category) text += ", category: " + *category;
  text += ")";
  if (explanation) text += ": " + *explanation;
  return text;
}

std::string round_limit_text(std::uint32_t max_tool_rounds) {
  return "Tool call loop exceeded maximum of " + std::to_string(max_tool_rounds) + " rounds";
}

// Ends alike at the end of the stream, at Usage or Error, and at a failed send. The result does
// not tell which, so the caller checks for abandonment before it runs tools.
StreamResult read_answer_stream(llm::LlmStream& stream, AgentTurnContext& context) {
  StreamResult result;
  while (auto item = stream.next()) {
    if (!apply_stream_event(*item, result, context)) break;
  }
  return result;
}

void run_agent_loop(AgentTurnContext& context, std::vector<llm::ChatMessage>& conversation) {
  RunTotals totals;
  for (std::uint32_t round = 0;; ++round) {
    if (abandoned(context)) return;
    auto stream = context.provider.chat(conversation, context.tool_definitions, context.sampling, context.on_status);
    if (!stream) return send_error(context, stream.error().message(), totals.messages);

    StreamResult answer = read_answer_stream(**stream, context);
    stream->reset();  // abandons whatever the provider would still send

    totals.server_tool_uses.insert(totals.server_tool_uses.end(), answer.server_tool_uses.begin(),
                                   answer.server_tool_uses.end());
    if (answer.usage) add_usage(totals.usage, *answer.usage);

    // Checked before the tool calls, so calls collected from a failed answer are not run.
    if (answer.error) return send_error(context, std::move(*answer.error), totals.messages);
    if (answer.tool_calls.empty()) {
      llm::ChatMessage final_answer = final_assistant_message(answer, totals, context);
      return send_final_event(context, TurnComplete{std::move(totals.messages), std::move(final_answer)});
    }
    // A limit of 25 lets rounds 0 to 24 run their tools; the 26th answer fails only if it too asks
    // for tools.
    if (round >= context.max_tool_rounds) {
      (void)context.journal->take_text();  // the calls are refused, and the answer with them
      return send_error(context, round_limit_text(context.max_tool_rounds), totals.messages);
    }

    llm::ChatMessage assistant = context.journal->append_answer(
        [&](std::string text) { return round_assistant_message(std::move(text), answer, context); });
    // The copy has to come first, as the next line moves the message away.
    totals.messages.push_back(assistant);
    conversation.push_back(std::move(assistant));

    // The receiver may have gone in mid-answer, leaving a list of calls that was cut short.
    if (abandoned(context)) return;
    if (run_tool_round(context, conversation, totals.messages, answer.tool_calls) != RoundOutcome::Finished) return;
  }
}

}  // namespace zarn::core::agent
