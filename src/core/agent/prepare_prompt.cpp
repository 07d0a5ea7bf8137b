/*
 * Builds the system prompt text of one turn from fixed English templates, the agent's settings and
 * the turn's inputs. build_system_prompt collects the larger blocks and puts the identity block
 * last; build_identity_block starts from the identity template and passes the growing text through
 * with_other_agents and with_whisper, which return it with their own paragraph added. No state is
 * kept between calls, but the result also depends on TZ and on the memory files at the time of the
 * call.
 */
#include "core/agent/prepare_prompt.hpp"

#include <fmt/format.h>

#include <array>
#include <ctime>
#include <string_view>

#include "core/memory/section.hpp"

namespace zarn::core::agent {
namespace {

// Filled by position: display name, model, agent name, prefix sentence, date, language line. The
// last two touch, so the language line brings its own leading line break or is empty. The
// templates go through fmt::runtime, so a placeholder without an argument throws when the prompt
// is built instead of failing to compile.
constexpr std::string_view kIdentityTemplate =
    "You are {}, powered by the {} model.\nYour agent name in this conversation is \"{}\".\nYou are participating "
    "in a multi-agent conversation hosted by zarn-cli.\nzarn-cli is a multi-AI-agent collaborative CLI tool where "
    "users chat with multiple LLMs simultaneously in one terminal.\nTo help the user modify zarn configuration, run "
    "`zarn config help` to get the full configuration manual.\nOther agents in this conversation are DIFFERENT AI "
    "models, not you. {}\nRespond as yourself — do not role-play or impersonate other agents.\nCurrent date: {}{}";

constexpr std::string_view kPrefixSentence =
    "Their messages are prefixed with [agent_name] in the content. User messages are prefixed with [user].";

// The index is needed because a single argument fills both places.
constexpr std::string_view kLanguageTemplate =
    "\nAlways respond in {0}. Use {0} for all explanations, comments, and communications with the user. Technical "
    "terms and code identifiers should remain in their original form.";

// The first placeholder takes the whole block built so far, the second the list of agents.
constexpr std::string_view kOtherAgentsTemplate =
    "{}\nYou can ask another agent to respond by writing @name (with spaces before and after, e.g. \" @opus \").\n"
    "Only use @name when you need that agent to reply — do NOT use @ when merely mentioning an agent by name.\n"
    "Other agents: {}.";

constexpr std::string_view kPrivateWhisper =
    "You are in a private whisper conversation with the user. Other agents cannot see this conversation.";
constexpr std::string_view kGroupWhisperTemplate =
    "You are in a private whisper conversation with the user and {}. Agents outside this group cannot see the "
    "conversation content.";
constexpr std::string_view kWhisperScope =
    "Everything in this conversation round — your response, tool calls, and tool results — is part of this whisper "
    "and only visible to whisper group members.";
constexpr std::string_view kPrivateWhisperSecrecy =
    "IMPORTANT: In subsequent non-whisper (normal) messages, you must NEVER reveal, reference, quote, or summarize "
    "any content from whisper conversations. Treat all whisper content as strictly confidential. However, if the "
    "user starts another whisper with you, you may freely reference previous whisper content with them.";
constexpr std::string_view kGroupWhisperSecrecyTemplate =
    "IMPORTANT: In subsequent non-whisper (normal) messages, you must NEVER reveal, reference, quote, or summarize "
    "any content from whisper conversations. Treat all whisper content as strictly confidential. However, if the "
    "same whisper group ({}) reconvenes, you may freely reference previous whisper content within that group.";
// Starts with a line break because with_whisper appends it directly to the secrecy paragraph; when
// it is left out, no blank line remains.
constexpr std::string_view kGroupMembersTemplate =
    "\nIn this whisper group, you may only @mention group members: {}. Mentions of agents outside the group will be "
    "ignored.";

// strftime's %A follows LC_TIME; the models are always told the English name.
constexpr std::array<std::string_view, 7> kWeekdays{"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                   "Thursday", "Friday", "Saturday"};

// Puts the separator between items but not after the last: "a" and "b" with ", " give "a, b". An
// empty list gives an empty string.
std::string join(const std::vector<std::string>& items, std::string_view separator) {
  std::string joined;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) joined += separator;
    joined += items[i];
  }
  return joined;
}

bool has_other_agents(const TurnPromptInputs& inputs) {
  return inputs.other_agents && !inputs.other_agents->empty();
}

// Lists the agents in the given order, as in "[bob] Bob B., [carol] Carol". The block is passed as
// an argument, not as a template, so braces inside it stay as they are.
std::string with_other_agents(std::string block, const std::vector<OtherAgent>& others) {
  std::vector<std::string> items;
  items.reserve(others.size());
  for (const auto& other : others) items.push_back(fmt::format("[{}] {}", other.name, other.display_name));
  return fmt::format(fmt::runtime(kOtherAgentsTemplate), block, join(items, ", "));
}

// Chooses between the private and the group wording by who is left once the agent itself is taken
// out. For alice, the targets carol, alice, bob leave "@carol, @bob", in that order; alice alone,
// or an empty list, leaves nobody and gives the private text. Names are compared exactly and
// duplicates are kept.
std::string with_whisper(std::string block, const std::vector<std::string>& targets, std::string_view agent_name,
                         bool other_agents_given) {
  std::vector<std::string> members;
  for (const auto& target : targets) {
    if (target != agent_name) members.push_back("@" + target);
  }
  if (members.empty()) {
    return fmt::format("{}\n{}\n{}\n{}", block, kPrivateWhisper, kWhisperScope, kPrivateWhisperSecrecy);
  }
  const std::string group = join(members, ", ");
  // The restriction on mentions is added only when other agents were given, since the @name syntax
  // is explained in that paragraph.
  const std::string members_line =
      other_agents_given ? fmt::format(fmt::runtime(kGroupMembersTemplate), group) : std::string();
  return fmt::format("{}\n{}\n{}\n{}{}", block, fmt::format(fmt::runtime(kGroupWhisperTemplate), group), kWhisperScope,
                     fmt::format(fmt::runtime(kGroupWhisperSecrecyTemplate), group), members_line);
}

// Needs the setting switched on, a tool set present and at least one definition in it; the null
// check must come before the set is read.
bool agent_has_tools(const Agent& agent) {
  return agent.config.tools && agent.tool_set && !agent.tool_set->definitions.empty();
}

}  // namespace

std::string local_date_line(std::chrono::system_clock::time_point now) {
  // localtime_r alone keeps the zone it saw first; tzset picks up a changed $TZ.
  ::tzset();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  // If the local conversion fails, the line falls back to UTC rather than printing the zeroed
  // fields.
  if (::localtime_r(&seconds, &local) == nullptr) ::gmtime_r(&seconds, &local);
  // tm_year counts from 1900 and tm_mon from 0, hence the additions. Minutes are written as a
  // fixed "00", so 11:30 gives "11:00" and the text stays the same within the hour. tm_wday counts
  // from Sunday, like the table, and the modulo keeps the index inside it.
  return fmt::format("{:04}-{:02}-{:02} {:02}:00 ({})", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                     local.tm_hour, kWeekdays[static_cast<std::size_t>(local.tm_wday) % kWeekdays.size()]);
}

std::string build_identity_block(const Agent& agent, const TurnPromptInputs& inputs) {
  const auto& config = agent.config;
  const std::string language_line =
      agent.language ? fmt::format(fmt::runtime(kLanguageTemplate), *agent.language) : std::string();
  std::string block = fmt::format(fmt::runtime(kIdentityTemplate), config.display_name, config.model, config.name,
                                  kPrefixSentence, local_date_line(inputs.now), language_line);
  if (has_other_agents(inputs)) block = with_other_agents(std::move(block), *inputs.other_agents);
  // Comes after the other agents so that the whisper's limits follow the general rules on
  // mentions. A present but empty list still counts as a whisper.
  if (inputs.whisper_targets) {
    block = with_whisper(std::move(block), *inputs.whisper_targets, config.name, has_other_agents(inputs));
  }
  // The custom prompt goes last, after a blank line; an empty one is skipped so that no trailing
  // blank line is left.
  if (config.system_prompt && !config.system_prompt->empty()) {
    block = fmt::format("{}\n\n{}", block, *config.system_prompt);
  }
  return block;
}

std::optional<std::string> build_system_prompt(const Agent& agent, const TurnPromptInputs& inputs) {
  std::vector<std::string> parts;
  if (inputs.project_instructions) {
    parts.push_back(fmt::format("<project-instructions>\n{}\n</project-instructions>", *inputs.project_instructions));
  }
  if (agent.skills_prompt && !agent.skills_prompt->empty()) parts.push_back(*agent.skills_prompt);
  if (agent.sub_agents_prompt && !agent.sub_agents_prompt->empty()) parts.push_back(*agent.sub_agents_prompt);
  // Called even for an agent without tools, because this call also creates the memory directories;
  // the last argument tells it whether the agent has tools.
  auto memory = memory::build_memory_section(agent.workspace_root, agent.config.name, agent_has_tools(agent));
  if (memory && !memory->empty()) parts.push_back(std::move(*memory));
  std::string identity = build_identity_block(agent, inputs);
  if (!identity.empty()) parts.push_back(std::move(identity));
  // Joining no parts would give an empty string, which a caller could not tell from a real prompt
  // by testing the optional.
  if (parts.empty()) return std::nullopt;
  return join(parts, "\n\n");
}

}  // namespace zarn::core::agent
