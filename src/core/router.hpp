#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/enums.hpp"

// Who a typed line is for, and who answers next.
//
//   auto parsed = parse_addressing(line, agent_names);
//   if (!parsed) return notice(parsed.error().message());
//   if (auto unknown = unknown_addressee_notice(*parsed, agent_names)) return notice(*unknown);
//   auto targets = resolve_targets(*parsed, reply_order, available, default_agent);
//   ReplyQueue queue = ...the available targets, each once...;
//   MentionRouting routing{settings.agent_to_agent_routing, settings.agent_to_agent_max_rounds};
//   while (auto next = take_next(queue, routing)) {
//     ... run *next, then:
//     route_mentions(queue, routing, extract_mentions(reply, agent_names, *next));
//   }
//
// Names are compared byte for byte; letter case counts.
namespace zarn::core {

struct AddressTarget {
  enum class Kind { All, One, Many, Unaddressed };
  Kind kind = Kind::Unaddressed;
  std::vector<std::string> names;  // One: one name; Many: two or more, in order of first appearance

  friend bool operator==(const AddressTarget&, const AddressTarget&) = default;
};

struct ParsedInput {
  AddressTarget target;
  std::string text;      // the whole trimmed line, addressing words included
  bool whisper = false;  // the names came from #-words

  friend bool operator==(const ParsedInput&, const ParsedInput&) = default;
};

struct AddressingError {
  std::string text;
  const std::string& message() const { return text; }
};

// The agents that still have to answer the current user message; the front answers next.
using ReplyQueue = std::deque<std::string>;

[[nodiscard]] std::expected<ParsedInput, AddressingError> parse_addressing(std::string_view line,
                                                                           std::span<const std::string> agent_names);

// For an unaddressed line that starts with "@name" or "#name" naming no agent (a typo, an agent
// not set up; a whisper must not go out in the open), what to tell the user: "No agent named bob
// (agents: alice, carol)". Nothing for any other line, nor for a "#" word unlike a name.
std::optional<std::string> unknown_addressee_notice(const ParsedInput& parsed,
                                                    std::span<const std::string> agent_names);

// The addressees for showing the line: every name of `Many`, the available ones of `All` in
// reply order, the default agent for an unaddressed line.
std::vector<std::string> resolve_targets(const ParsedInput& parsed, std::span<const std::string> reply_order,
                                         std::span<const std::string> available,
                                         std::optional<std::string_view> default_agent);

// The agents an agent's reply mentions with @name, each once, in order of first mention; never
// the author itself nor "all".
std::vector<std::string> extract_mentions(std::string_view reply, std::span<const std::string> agent_names,
                                          std::string_view author);

// Appends the name unless it is already queued.
void enqueue_reply_queued(ReplyQueue& queue, std::string_view name);

// Puts the name at `insert_position` (moving it there when already queued) and advances the
// position, so immediately routed agents answer next in the order they were mentioned.
void enqueue_reply_immediate(ReplyQueue& queue, std::string_view name, std::size_t& insert_position);

// The routing state of one user message: how mentions enter the queue and how many may.
struct MentionRouting {
  config::AgentRouting routing = config::AgentRouting::Immediate;
  std::uint32_t max_rounds = 0;      // 0 routes nothing
  std::uint32_t routed = 0;          // mentions queued so far for this message
  std::size_t insert_position = 0;   // immediate routing's position, kept in step with the queue
};

// Takes the front of the queue, keeping the immediate insert position in step.
std::optional<std::string> take_next(ReplyQueue& queue, MentionRouting& routing);

struct RouteOutcome {
  std::vector<std::string> routed;  // the names handed to the queue, in order
  bool limit_reached = false;       // a name was dropped because max_rounds was used up
};

// Queues each mention in order until `max_rounds` mentions were routed for this message.
RouteOutcome route_mentions(ReplyQueue& queue, MentionRouting& routing, std::span<const std::string> mentions);

}  // namespace zarn::core
