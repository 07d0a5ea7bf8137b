/*
 * Decides which agents a message goes to and in what order they reply. A typed line is parsed into
 * a target, which is then resolved to names; a line that opens like an address but names nobody
 * known can get a notice instead. Mentions found in a reply are routed into the reply queue, which
 * is emptied from the front. The queue and its MentionRouting must be changed together, because
 * the insert position is an index into that queue.
 */
#include "core/router.hpp"

#include <algorithm>
#include <cctype>

#include "platform/text/whitespace.hpp"

namespace zarn::core {
namespace {

namespace text = platform::text;

constexpr std::string_view kAll = "all";

bool contains(std::span<const std::string> names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

bool contains(const std::deque<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

void add_once(std::vector<std::string>& list, std::string_view name) {
  if (!contains(list, name)) list.emplace_back(name);
}

bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// "all" wins over names beside it, which are dropped. The list must hold no duplicates, since its
// size separates One from Many; add_once sees to that.
AddressTarget target_of(std::vector<std::string> names) {
  if (names.empty()) return {AddressTarget::Kind::Unaddressed, {}};
  if (contains(names, kAll)) return {AddressTarget::Kind::All, {}};
  if (names.size() == 1) return {AddressTarget::Kind::One, std::move(names)};
  return {AddressTarget::Kind::Many, std::move(names)};
}

// A name that is available but absent from reply_order is left out.
std::vector<std::string> available_in_reply_order(std::span<const std::string> reply_order,
                                                  std::span<const std::string> available) {
  std::vector<std::string> names;
  for (const auto& name : reply_order) {
    if (contains(available, name)) names.push_back(name);
  }
  return names;
}

// The longest agent name that the text starts with as a whole word.
std::optional<std::string_view> mentioned_name(std::string_view rest, std::span<const std::string> agent_names) {
  // Views a string in agent_names, so the result is valid only as long as that list.
  std::optional<std::string_view> best;
  for (const auto& name : agent_names) {
    if (name.empty() || !rest.starts_with(name)) continue;
    const bool whole_word = rest.size() == name.size() || !is_ascii_alnum(rest[name.size()]);
    // With agents "ann" and "ann-b", the text "ann-b, hi" matches both, because "-" ends a word;
    // the longer name is taken.
    if (whole_word && (!best || name.size() > best->size())) best = name;
  }
  return best;
}

}  // namespace

[[nodiscard]] std::expected<ParsedInput, AddressingError> parse_addressing(std::string_view line,
                                                                           std::span<const std::string> agent_names) {
  const std::string_view trimmed = text::trim(line);
  if (trimmed.empty()) return std::unexpected(AddressingError{"empty input"});

  std::vector<std::string> at_names;
  std::vector<std::string> hash_names;
  for (std::string_view word : text::split_whitespace(trimmed)) {
    if (!word.starts_with('@') && !word.starts_with('#')) continue;
    auto& list = word.front() == '@' ? at_names : hash_names;
    const std::string_view name = word.substr(1);
    // Unknown names stay plain text and do not count as addresses, so "@ann see #12" is no mix of
    // the two signs unless an agent is called "12".
    if (name == kAll || contains(agent_names, name)) add_once(list, name);
  }

  if (!at_names.empty() && !hash_names.empty()) {
    return std::unexpected(AddressingError{"cannot mix @ and # addressing in the same message"});
  }
  if (contains(hash_names, kAll)) {
    return std::unexpected(AddressingError{
        "#all is not supported \xE2\x80\x94 whispering to all agents is the same as a normal message, "
        "use @all instead"});
  }
  const bool whisper = !hash_names.empty();
  // The text keeps its address words; only the surrounding white space is gone.
  return ParsedInput{target_of(whisper ? std::move(hash_names) : std::move(at_names)), std::string(trimmed),
                     whisper};
}

namespace {

// "#" starts many a line that whispers to nobody: a heading, "#!/bin/sh", "#1". Only a word
// that looks like a name is taken for a whisper whose addressee is missing.
bool looks_like_a_name(std::string_view word) {
  // The cast matters: isalpha is undefined for a negative char, which a byte of UTF-8 text can be.
  if (word.empty() || !std::isalpha(static_cast<unsigned char>(word.front()))) return false;
  return std::all_of(word.begin(), word.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.';
  });
}

}  // namespace

std::optional<std::string> unknown_addressee_notice(const ParsedInput& parsed,
                                                    std::span<const std::string> agent_names) {
  if (parsed.target.kind != AddressTarget::Kind::Unaddressed) return std::nullopt;
  if (!parsed.text.starts_with('@') && !parsed.text.starts_with('#')) return std::nullopt;
  const auto words = text::split_whitespace(parsed.text);
  // The text starts with "@" or "#", so there is a first word to take.
  const std::string_view name = words.front().substr(1);
  // Only "#" needs the name check: "#1" passes silently, while "@1" gets a notice.
  if (name.empty() || (parsed.text.starts_with('#') && !looks_like_a_name(name))) return std::nullopt;
  std::string known;
  for (const auto& agent : agent_names) known += (known.empty() ? "" : ", ") + agent;
  return "No agent named " + std::string(name) + " (agents: " + known + ")";
}

std::vector<std::string> resolve_targets(const ParsedInput& parsed, std::span<const std::string> reply_order,
                                         std::span<const std::string> available,
                                         std::optional<std::string_view> default_agent) {
  switch (parsed.target.kind) {
    case AddressTarget::Kind::All:
      return available_in_reply_order(reply_order, available);
    case AddressTarget::Kind::One:
    case AddressTarget::Kind::Many:
      // Named agents are returned without a look at the available list, unlike those of "@all".
      return parsed.target.names;
    case AddressTarget::Kind::Unaddressed:
      break;
  }
  if (default_agent) return {std::string(*default_agent)};
  return {};
}

std::vector<std::string> extract_mentions(std::string_view reply, std::span<const std::string> agent_names,
                                          std::string_view author) {
  std::vector<std::string> mentions;
  // The search resumes right after each "@", so "@@ann" still finds the name at the second one.
  for (std::size_t at = reply.find('@'); at != std::string_view::npos; at = reply.find('@', at + 1)) {
    const auto name = mentioned_name(reply.substr(at + 1), agent_names);
    if (!name || *name == kAll || *name == author) continue;
    // A letter or digit before the "@" makes it part of a word, as in an e-mail address.
    if (at > 0 && is_ascii_alnum(reply[at - 1])) continue;
    add_once(mentions, *name);
  }
  return mentions;
}

// A name already waiting keeps its place.
void enqueue_reply_queued(ReplyQueue& queue, std::string_view name) {
  if (!contains(queue, name)) queue.emplace_back(name);
}

// Puts the name at insert_position, moving it if already queued, and steps the position on so that
// successive names keep their order: c and d at 0 in [a, b] give [c, d, a, b]. The name must not
// view a queue element, which may be erased before the name is copied.
void enqueue_reply_immediate(ReplyQueue& queue, std::string_view name, std::size_t& insert_position) {
  std::size_t position = std::min(insert_position, queue.size());
  const auto found = std::find(queue.begin(), queue.end(), name);
  if (found != queue.end()) {
    const auto index = static_cast<std::size_t>(found - queue.begin());
    if (index == position) {
      insert_position = position + 1;
      return;
    }
    queue.erase(found);
    // Erasing an earlier element shifts the target: moving a to position 2 in [a, b, c] leaves [b,
    // c], so it goes in at 1, giving [b, a, c].
    if (index < position) --position;
  }
  queue.emplace(queue.begin() + static_cast<std::ptrdiff_t>(position), name);
  insert_position = position + 1;
}

std::optional<std::string> take_next(ReplyQueue& queue, MentionRouting& routing) {
  if (queue.empty()) return std::nullopt;
  std::string next = std::move(queue.front());
  queue.pop_front();
  // The front element is gone, so the index moves down with the rest; at 0 it stays.
  if (routing.insert_position > 0) --routing.insert_position;
  return next;
}

RouteOutcome route_mentions(ReplyQueue& queue, MentionRouting& routing, std::span<const std::string> mentions) {
  RouteOutcome outcome;
  // Zero turns mention routing off and is not reported as a reached limit.
  if (routing.max_rounds == 0) return outcome;
  for (const auto& name : mentions) {
    // The count carries over between calls. With a maximum of 3 and 2 already routed, the first of
    // two mentions is routed and the second sets limit_reached.
    if (routing.routed >= routing.max_rounds) {
      outcome.limit_reached = true;
      break;
    }
    // A mention uses up a round even if its name is already queued.
    ++routing.routed;
    if (routing.routing == config::AgentRouting::Queued) {
      enqueue_reply_queued(queue, name);
    } else {
      enqueue_reply_immediate(queue, name, routing.insert_position);
    }
    outcome.routed.push_back(name);
  }
  return outcome;
}

}  // namespace zarn::core
