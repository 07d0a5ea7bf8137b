// Runs one tool once, for tests and end-to-end checks:
//
//   zarn_tool_probe --root DIR [--no-restrict] [--ca-file PEM] TOOL 'JSON'
//       prints the response as one JSON line ({"content","images","is_error"}; images as
//       media_type, file_name and byte count) or the error's text; exit 0 either way.
//       --ca-file makes fetch_url trust that certificate instead of the system store.
//   zarn_tool_probe --list [--skill NAME]...
//       prints each built-in definition as one JSON line, in registration order
//
// Exit 2 when the probe itself is misused (unknown tool, arguments that are not JSON).
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/json/json.hpp"
#include "tools/builtin/builtin_definitions.hpp"
#include "tools/builtin/builtin_tool_set.hpp"
#include "tools/builtin/fetch_url.hpp"
#include "tools/tool_set.hpp"

namespace {

using namespace zarn::tools;
using nlohmann::json;

constexpr std::string_view kUsage =
    "usage: zarn_tool_probe --root DIR [--no-restrict] [--ca-file PEM] TOOL 'JSON'\n"
    "       zarn_tool_probe --list [--skill NAME]...\n";

int usage_error(std::string_view message) {
  std::cerr << "zarn_tool_probe: " << message << "\n" << kUsage;
  return 2;
}

std::string response_json(const ToolResponse& response) {
  json images = json::array();
  for (const ToolImage& image : response.images) {
    json entry = {{"media_type", image.media_type}, {"bytes", image.data.size()}};
    entry["file_name"] = image.file_name ? json(*image.file_name) : json(nullptr);
    images.push_back(std::move(entry));
  }
  return zarn::platform::json::dump_json(
      {{"content", response.content}, {"images", std::move(images)}, {"is_error", response.is_error}});
}

int list(const std::vector<std::string>& skills) {
  for (const ToolDefinition& definition : builtin::builtin_definitions(skills)) {
    std::cout << zarn::platform::json::dump_json(
                     {{"name", definition.name}, {"description", definition.description},
                      {"parameters", definition.parameters}})
              << "\n";
  }
  return 0;
}

int run(const std::string& root, bool restrict_workspace, const builtin::FetchOptions& fetch,
        const std::string& tool_name, const std::string& text) {
  auto arguments = zarn::platform::json::parse_json(text);
  if (!arguments) return usage_error("arguments are not JSON: " + arguments.error().message());
  // The agents' own builder, so the probe exercises exactly the tools they get.
  const std::shared_ptr<ToolSet> set = builtin::build_builtin_tool_set(root, restrict_workspace, {}, fetch);
  const Tool* tool = find_tool(*set, tool_name);
  if (!tool) return usage_error("unknown tool '" + tool_name + "'");
  ToolCallContext context;
  ToolOperation operation = tool->call(std::move(*arguments), context);
  const ToolResult result = operation(std::stop_token{});
  std::cout << (result ? response_json(*result) : result.error().message()) << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && args[0] == "--list") {
      std::vector<std::string> skills;
      for (std::size_t i = 1; i < args.size(); i += 2) {
        if (args[i] != "--skill" || i + 1 >= args.size()) return usage_error("bad option '" + args[i] + "'");
        skills.push_back(args[i + 1]);
      }
      return list(skills);
    }
    std::optional<std::string> root;
    bool restrict_workspace = true;
    builtin::FetchOptions fetch;
    std::vector<std::string> positional;
    for (std::size_t i = 0; i < args.size(); ++i) {
      if (args[i] == "--root" && i + 1 < args.size()) {
        root = args[++i];
      } else if (args[i] == "--ca-file" && i + 1 < args.size()) {
        fetch.ca_file = args[++i];
      } else if (args[i] == "--no-restrict") {
        restrict_workspace = false;
      } else {
        positional.push_back(args[i]);
      }
    }
    if (!root || positional.size() != 2) return usage_error("expected --root DIR, a tool name and its JSON");
    return run(*root, restrict_workspace, fetch, positional[0], positional[1]);
  } catch (const std::exception& e) {
    std::cerr << "zarn_tool_probe: " << e.what() << "\n";
    return 2;
  }
}
