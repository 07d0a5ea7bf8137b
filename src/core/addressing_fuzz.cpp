// libFuzzer target for the addressing of a typed line and the mentions in an agent's reply:
// `scripts/fuzz addressing_fuzz`. The first line of the input names the agents (space
// separated), the rest is the line and the reply.
//
// Whatever the line, its parse names only configured agents, at most once each, and an
// agent's own mentions never hold itself or "all".
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/router.hpp"
#include "platform/fuzz/check.hpp"

namespace {

using namespace zarn::core;
using zarn::platform::fuzz::require;

std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    const std::size_t end = std::min(text.find(' '), text.size());
    if (end > 0) out.emplace_back(text.substr(0, end));
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return out;
}

bool unique(const std::vector<std::string>& names) {
  return std::set<std::string>(names.begin(), names.end()).size() == names.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t line_end = std::min(input.find('\n'), input.size());
  const std::vector<std::string> agents = words(input.substr(0, line_end));
  const std::string_view line = input.substr(std::min(line_end + 1, input.size()));

  const auto contains = [&](const std::string& name) { return std::ranges::find(agents, name) != agents.end(); };
  if (auto parsed = parse_addressing(line, agents)) {
    require(std::ranges::all_of(parsed->target.names, contains));
    require(unique(parsed->target.names));
    const auto targets = resolve_targets(*parsed, agents, agents, agents.empty() ? std::nullopt
                                                                                 : std::optional<std::string_view>(agents[0]));
    require(std::ranges::all_of(targets, contains));
  } else {
    require(!parsed.error().message().empty());
  }
  const std::string author = agents.empty() ? std::string() : agents.back();
  const auto mentions = extract_mentions(line, agents, author);
  require(unique(mentions));
  for (const std::string& name : mentions) require(contains(name) && name != author && name != "all");
  return 0;
}
