// zarn_mcp_probe [--call NAME JSON]... URL
// zarn_mcp_probe --stdio [--call NAME JSON]... -- COMMAND [ARG...]
//
// Connects, prints "tools: N" and one name per line, then calls each --call (or, without any,
// every listed tool with arguments made from its inputSchema) and prints "call NAME: TEXT".
// Exits 0 when every request was answered, else prints the error and exits 1.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/json/json.hpp"
#include "tools/mcp/client.hpp"
#include "tools/mcp/handler.hpp"

namespace {

using zarn::tools::mcp::McpClientHandle;

struct Call {
  std::string name;
  nlohmann::json arguments;
};

// 2 marks a wrong command line, apart from the 1 returned when connecting or a request fails.
int usage() {
  std::cerr << "usage: zarn_mcp_probe [--call NAME JSON]... URL\n"
               "       zarn_mcp_probe --stdio [--call NAME JSON]... -- COMMAND [ARG...]\n";
  return 2;
}

// Picks a placeholder that fits a property's schema, trying the default, then the enum, then the
// type. A schema that is not an object, such as the null passed for an undeclared property, gives
// "x", as do strings and type names not handled here.
nlohmann::json value_for(const nlohmann::json& schema) {
  if (!schema.is_object()) return "x";
  if (auto it = schema.find("default"); it != schema.end()) return *it;
  if (auto it = schema.find("enum"); it != schema.end() && it->is_array() && !it->empty()) return (*it)[0];
  std::string type;
  if (auto it = schema.find("type"); it != schema.end()) {
    if (it->is_string()) type = it->get<std::string>();
    // A list of types counts as its first entry: ["integer", "null"] gives 1.
    if (it->is_array() && !it->empty() && (*it)[0].is_string()) type = (*it)[0].get<std::string>();
  }
  if (type == "integer" || type == "number") return 1;
  if (type == "boolean") return false;
  if (type == "array") return nlohmann::json::array();
  if (type == "object") return nlohmann::json::object();
  return "x";
}

// Each required property gets its default, else its first enum value, else a value of its type.
nlohmann::json arguments_for(const nlohmann::json& tool) {
  nlohmann::json arguments = nlohmann::json::object();
  auto schema = tool.find("inputSchema");
  // Without a usable schema or required list the result is an empty object, not null, so main
  // still sends arguments.
  if (schema == tool.end() || !schema->is_object()) return arguments;
  auto required = schema->find("required");
  if (required == schema->end() || !required->is_array()) return arguments;
  const nlohmann::json properties = schema->value("properties", nlohmann::json::object());
  for (const auto& name : *required) {
    if (!name.is_string()) continue;
    const std::string key = name.get<std::string>();
    // contains() comes first because operator[] on a const json must not be given a missing key.
    arguments[key] = value_for(properties.is_object() && properties.contains(key) ? properties[key] : nlohmann::json());
  }
  return arguments;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  bool stdio = false;
  std::vector<Call> calls;
  std::size_t i = 0;
  // Leaves i at the URL or the command, which the code after the loop relies on.
  for (; i < args.size(); ++i) {
    if (args[i] == "--stdio") {
      stdio = true;
    } else if (args[i] == "--call") {
      // NAME and JSON must both follow: in a list of 3 with --call at index 1, i + 2 is 3, so
      // usage is printed.
      if (i + 2 >= args.size()) return usage();
      auto parsed = zarn::platform::json::parse_json(args[i + 2]);
      if (!parsed) {
        std::cerr << "invalid JSON for --call " << args[i + 1] << ": " << parsed.error().message() << "\n";
        return 2;
      }
      calls.push_back({args[i + 1], std::move(*parsed)});
      // Steps over NAME and JSON; the loop's own ++i steps over --call.
      i += 2;
    } else if (args[i] == "--") {
      ++i;
      break;
    } else {
      break;
    }
  }
  zarn::tools::mcp::ConnectOptions options;
  options.client_version = "probe";
  // The outcome has to hold something before a branch assigns it; both branches replace this empty
  // error.
  zarn::tools::mcp::ConnectOutcome client = std::unexpected(std::string());
  if (stdio) {
    if (i >= args.size()) return usage();
    // Words after the command are handed on unread, even those that look like options of the
    // probe.
    std::vector<std::string> rest(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
    client = zarn::tools::mcp::connect_stdio(args[i], rest, {}, options);
  } else {
    if (i + 1 != args.size()) return usage();  // the URL is always the last argument
    client = zarn::tools::mcp::connect_http(args[i], {}, options);
  }
  if (!client) {
    std::cerr << client.error() << "\n";
    return 1;
  }
  McpClientHandle handle = *client;
  auto tools = handle->list_tools();
  if (!tools) {
    std::cerr << "list_tools failed: " << tools.error().message() << "\n";
    return 1;
  }
  std::cout << "tools: " << tools->size() << "\n";
  for (const auto& tool : *tools) std::cout << tool.value("name", "") << "\n";
  // Filled in only now because made-up calls need the listed schemas. Names given with --call are
  // not checked against the list.
  if (calls.empty()) {
    for (const auto& tool : *tools) calls.push_back({tool.value("name", ""), arguments_for(tool)});
  }
  int status = 0;
  for (const auto& call : calls) {
    std::optional<nlohmann::json> arguments;
    // A JSON null, as from --call NAME null, leaves the arguments absent instead of sending null.
    if (!call.arguments.is_null()) arguments = call.arguments;
    auto result = handle->call_tool(call.name, arguments);
    if (!result) {
      std::cerr << "call_tool '" << call.name << "' failed: " << result.error().message() << "\n";
      // One failed request does not stop the calls after it, but the exit status remembers it.
      status = 1;
      continue;
    }
    auto response = zarn::tools::mcp::tool_response_from_result(*result);
    // An error reported by the tool itself still counts as an answer: it is marked in the output
    // and leaves the status alone.
    std::cout << "call " << call.name << ": " << response.content << (response.is_error ? " [error]" : "") << "\n";
  }
  std::cout.flush();
  handle->close();
  return status;
}
