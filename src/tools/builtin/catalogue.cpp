/*
 * Keeps the table of facts about the built-in tools and answers questions by looking a name up in
 * it. An unknown name yields a null entry, which the predicates turn into false, except that names
 * with the MCP prefix get previews and boxed output without being in the table. tool_call_summary
 * goes further and parses the call's raw JSON to find the one argument worth showing.
 */
#include "tools/builtin/catalogue.hpp"

#include <algorithm>
#include <iterator>

#include <nlohmann/json.hpp>

#include "platform/json/json.hpp"

namespace zarn::tools::builtin {
namespace {

constexpr std::size_t kSummaryLimit = 60;
// 57 bytes plus the three dots make exactly the limit of 60.
constexpr std::size_t kSummaryCut = 57;

using enum RuleArgument;

// These arrays sit at namespace scope because the table holds spans into them, which own nothing.
constexpr std::string_view kWrittenContent[] = {"content"};
constexpr std::string_view kEditedContent[] = {"old_string", "new_string"};

//   name            rule     guarded      file   progress preview prune              content          box    unique
constexpr ToolFacts kFacts[] = {
    {kShell,         Command, "command",   false, true,  false, PruneKind::None,   {},              true,  true},
    {kWriteFile,     Path,    "file_path", true,  false, false, PruneKind::Write,  kWrittenContent, false, true},
    {kEditFile,      Path,    "file_path", true,  false, false, PruneKind::Write,  kEditedContent,  false, true},
    {kReadFile,      Path,    "file_path", true,  false, false, PruneKind::Read,   {},              false, true},
    {kFetchUrl,      Host,    "url",       false, false, true,  PruneKind::Search, {},              true,  true},
    {kGlob,          None,    "path",      false, false, false, PruneKind::Search, {},              false, true},
    {kGrep,          None,    "path",      false, false, false, PruneKind::Search, {},              false, true},
    {kActivateSkill, None,    "",          false, false, false, PruneKind::None,   {},              false, true},
    {kRunAgent,      None,    "",          false, true,  false, PruneKind::None,   {},              false, false},
};

// Cuts at or before the limit without splitting a character.
std::string shortened(std::string_view text) {
  if (text.size() <= kSummaryLimit) return std::string(text);
  // text[57] exists, since the text is longer than 60 bytes. While the byte at the cut is a UTF-8
  // continuation byte the cut moves back: a three-byte character starting at byte 56 moves it from
  // 57 to 56, and the result is 59 bytes.
  std::size_t cut = kSummaryCut;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return std::string(text.substr(0, cut)) + "...";
}

// Returns an empty string alike for text that does not parse, a value that is no object, a missing
// key and a non-string value, so a caller cannot tell these from an argument that is empty.
std::string string_field(std::string_view arguments, const char* key) {
  auto parsed = platform::json::parse_json(arguments);
  if (!parsed || !parsed->is_object()) return {};
  const auto found = parsed->find(key);
  if (found == parsed->end() || !found->is_string()) return {};
  return found->get<std::string>();
}

}  // namespace

std::span<const ToolFacts> builtin_tool_facts() { return kFacts; }

// The pointer leads into the constant table, so it stays valid for the whole program and must not
// be freed.
const ToolFacts* builtin_tool_facts(std::string_view name) {
  const auto found = std::ranges::find(kFacts, name, &ToolFacts::name);
  return found == std::end(kFacts) ? nullptr : &*found;
}

bool is_file_tool(std::string_view name) {
  const ToolFacts* facts = builtin_tool_facts(name);
  return facts != nullptr && facts->file_tool;
}

bool is_mcp_tool_name(std::string_view name) { return name.starts_with(kMcpToolPrefix); }

bool previews_result(std::string_view name) { return previews_result(name, builtin_tool_facts(name)); }

bool previews_result(std::string_view name, const ToolFacts* facts) {
  if (is_mcp_tool_name(name)) return true;
  return facts != nullptr && facts->preview;
}

bool shows_output_box(std::string_view name) {
  if (is_mcp_tool_name(name)) return true;
  const ToolFacts* facts = builtin_tool_facts(name);
  return facts != nullptr && facts->output_box;
}

bool is_content_argument(std::string_view tool_name, std::string_view argument) {
  const ToolFacts* facts = builtin_tool_facts(tool_name);
  return facts != nullptr && std::ranges::find(facts->content_arguments, argument) != facts->content_arguments.end();
}

// Commands and raw arguments are cut to the limit; paths and patterns are returned whole.
std::string tool_call_summary(std::string_view tool_name, std::string_view arguments) {
  if (tool_name == kShell) return shortened(string_field(arguments, "command"));
  if (is_file_tool(tool_name)) {
    // The file tools take `file_path`; `path` is what older argument shapes used.
    std::string path = string_field(arguments, "file_path");
    return path.empty() ? string_field(arguments, "path") : path;
  }
  if (tool_name == kGrep || tool_name == kGlob) return string_field(arguments, "pattern");
  // Tools with no case above, fetch_url and run_agent among them, show their JSON text as it came.
  return shortened(arguments);
}

}  // namespace zarn::tools::builtin
