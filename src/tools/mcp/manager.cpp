/*
 * Brings configured MCP servers up, names their tools for the model and puts them into an agent's
 * tool set. Connecting runs in parallel, one thread per entry; listing then walks the results in
 * configuration order, so servers and messages come out in that order whichever finished first. An
 * entry that fails leaves a message instead of a server. A server entry and the tools registered
 * from it share one client handle, so shutting the manager down only gives up its own share.
 */
#include "tools/mcp/manager.hpp"

#include <fmt/format.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <thread>

#include "platform/log/log.hpp"
#include "platform/text/utf8.hpp"
#include "tools/builtin/catalogue.hpp"
#include "tools/mcp/handler.hpp"
#include "tools/mcp/tool_names.hpp"

namespace zarn::tools::mcp {
namespace {

namespace log = platform::log;
constexpr std::string_view kLogTarget = "zarn_tools::mcp::manager";
// 55 characters, one "_" and 8 hex digits make 64, exactly kMaxToolNameLength; change the two
// limits together.
constexpr std::size_t kShortenedPrefix = 55;

std::optional<bool> hint(const nlohmann::json& annotations, const char* key) {
  auto it = annotations.find(key);
  if (it == annotations.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

// 32-bit FNV-1a. It takes no seed, so an overlong tool name shortens to the same text in every
// run; the unsigned multiplication wraps modulo 2^32, as the hash requires.
std::uint32_t fnv1a(std::string_view text) {
  std::uint32_t hash = 2166136261u;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 16777619u;
  }
  return hash;
}

}  // namespace

// The source is left with no servers, so its destructor has nothing to release and logs no
// shutdown.
McpManager::McpManager(McpManager&& other) noexcept
    : servers(std::exchange(other.servers, {})), messages(std::move(other.messages)) {}

McpManager& McpManager::operator=(McpManager&& other) noexcept {
  if (this != &other) {
    shutdown_mcp_servers(*this);
    servers = std::exchange(other.servers, {});
    messages = std::move(other.messages);
  }
  return *this;
}

McpManager::~McpManager() { shutdown_mcp_servers(*this); }

std::pair<std::string, std::string> expand_mcp_env(std::string_view name, std::string_view value) {
  if (value.empty() || value.front() != '$') return {std::string(name), std::string(value)};
  // The whole rest is the name, with no handling of braces or suffixes: "$HOME/bin" looks up
  // "HOME/bin".
  const std::string variable(value.substr(1));
  // getenv stops at a NUL, so a name holding one would look up a shorter variable; such a name and
  // a bare "$" count as undefined instead.
  const char* found = variable.empty() || variable.find('\0') != std::string::npos ? nullptr : std::getenv(variable.c_str());
  if (found && platform::text::is_valid_utf8(found)) return {std::string(name), std::string(found)};
  log::warn(kLogTarget, fmt::format("MCP env var '{}' references undefined env var '{}'", name, variable));
  return {std::string(name), std::string()};
}

ConnectResult connect_mcp_server(config::McpServerConfig config, const ConnectOptions& options) {
  if (config.url) {
    auto outcome = connect_http(*config.url, config.headers.value_or(config::StringMap{}), options);
    return {std::move(config), std::move(outcome)};
  }
  if (!config.command) {
    std::string text =
        fmt::format("MCP server '{}': must set either 'command' (stdio) or 'url' (HTTP)", config.name);
    return {std::move(config), std::unexpected(std::move(text))};
  }
  std::vector<std::pair<std::string, std::string>> env;
  if (config.env) {
    for (const auto& [name, value] : *config.env) env.push_back(expand_mcp_env(name, value));
  }
  auto outcome = connect_stdio(*config.command, config.args, env, options);
  return {std::move(config), std::move(outcome)};
}

McpToolInfo tool_info_from_listing(const nlohmann::json& tool) {
  McpToolInfo info;
  if (!tool.is_object()) return info;
  if (auto name = tool.find("name"); name != tool.end() && name->is_string()) info.name = name->get<std::string>();
  if (auto text = tool.find("description"); text != tool.end() && text->is_string())
    info.description = text->get<std::string>();
  if (auto schema = tool.find("inputSchema"); schema != tool.end() && schema->is_object()) info.input_schema = *schema;
  // Annotations that are present but hold nothing usable, even a non-object, still give a hints
  // value with all four absent; without the key, hints stays unset.
  if (auto annotations = tool.find("annotations"); annotations != tool.end()) {
    McpToolHints hints;
    if (annotations->is_object()) {
      hints.destructive_hint = hint(*annotations, "destructiveHint");
      hints.read_only_hint = hint(*annotations, "readOnlyHint");
      hints.open_world_hint = hint(*annotations, "openWorldHint");
      hints.idempotent_hint = hint(*annotations, "idempotentHint");
    }
    info.hints = hints;
  }
  return info;
}

McpManager start_mcp_servers(const std::vector<config::McpServerConfig>& configs, const McpStartOptions& options) {
  McpManager manager;
  // One slot per config, sized before the threads start: each attempt writes only its own index,
  // so no lock is needed and completion order does not matter.
  std::vector<std::optional<ConnectResult>> results(configs.size());
  {
    // Leaving this block joins the threads, so the loop below finds every slot filled.
    std::vector<std::jthread> attempts;
    attempts.reserve(configs.size());
    for (std::size_t i = 0; i < configs.size(); ++i) {
      try {
        attempts.emplace_back([&results, &options, i, config = configs[i]]() mutable {
          results[i] = connect_mcp_server(std::move(config), options);
        });
      } catch (const std::system_error&) {
        results[i] = connect_mcp_server(configs[i], options);  // no thread: connect here instead
      }
    }
  }
  for (auto& result : results) {
    const std::string& name = result->config.name;
    if (!result->outcome) {
      std::string line = fmt::format("MCP '{}': {}", name, result->outcome.error());
      log::error(kLogTarget, line);
      manager.messages.push_back(std::move(line));
      continue;
    }
    McpClientHandle client = std::move(*result->outcome);
    auto listed = client->list_tools();
    if (!listed) {
      std::string line = fmt::format("MCP '{}': list_tools failed: {}", name, listed.error().message());
      log::error(kLogTarget, line);
      manager.messages.push_back(std::move(line));
      continue;  // the only holder goes here, which stops the server
    }
    ConnectedMcpServer server{.name = name,
                              .tools = {},
                              .client = std::move(client),
                              .trust = result->config.trust.value_or(config::TrustLevel::Confirm)};
    for (const auto& tool : *listed) server.tools.push_back(tool_info_from_listing(tool));
    log::info(kLogTarget, fmt::format("MCP server '{}' started: {} tool(s) discovered", name, server.tools.size()));
    manager.servers.push_back(std::move(server));
  }
  return manager;
}

void shutdown_mcp_servers(McpManager& manager) {
  const std::size_t count = manager.servers.size();
  // The list is emptied before the clients go, so a second call, such as the destructor's after an
  // explicit shutdown, counts zero and logs nothing.
  auto servers = std::exchange(manager.servers, {});
  servers.clear();
  if (count > 0) log::info(kLogTarget, fmt::format("Shut down {} MCP server(s)", count));
}

std::string sanitize_mcp_name(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    const bool keep = (c < 0x80) && (std::isalnum(c) || c == '-' || c == '_');
    out.push_back(keep ? static_cast<char>(c) : '_');
    // One "_" per character, whatever its encoding's length; a stray byte counts as one.
    std::size_t length = 1;
    // The lead byte gives the expected length, and the loop below stops at the first byte that is
    // not a continuation. E2 82 followed by "a" expects three bytes, finds two and gives "_a", so
    // the letter is not swallowed.
    if (c >= 0xC0) length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    std::size_t step = 1;
    while (step < length && i + step < text.size() && (static_cast<unsigned char>(text[i + step]) & 0xC0) == 0x80) ++step;
    i += step;
  }
  return out;
}

namespace {

struct LlmName {
  std::string whole;                     // "mcp__{server}_{tool}"
  std::optional<std::string> shortened;  // what is used when the whole is too long
};

LlmName llm_name_of(std::string_view server_name, std::string_view tool_name) {
  LlmName name{fmt::format("{}{}_{}", builtin::kMcpToolPrefix, sanitize_mcp_name(server_name), sanitize_mcp_name(tool_name)),
               std::nullopt};
  if (name.whole.size() > kMaxToolNameLength) {
    // Only ASCII is left after sanitizing, so the cut cannot split a character. The hash covers
    // the whole name, which helps tell apart long names that share their first 55 characters.
    name.shortened = fmt::format("{}_{:08x}", name.whole.substr(0, kShortenedPrefix), fnv1a(name.whole));
  }
  return name;
}

std::string mcp_tool_label(std::string_view server_name, std::string_view tool_name) {
  return fmt::format("mcp:{}/{}", server_name, tool_name);
}

}  // namespace

std::string mcp_tool_llm_name(std::string_view server_name, std::string_view tool_name) {
  LlmName name = llm_name_of(server_name, tool_name);
  if (!name.shortened) return std::move(name.whole);
  log::warn(kLogTarget, fmt::format("MCP tool name '{}' is longer than {} characters; using '{}'", name.whole,
                                    kMaxToolNameLength, *name.shortened));
  return std::move(*name.shortened);
}

// The outer index follows the servers and the inner one their tools, so a server without tools
// keeps an empty list. Built on llm_name_of, it shortens names without the warning that
// mcp_tool_llm_name logs.
std::vector<std::vector<McpToolName>> mcp_tool_names(const std::vector<ConnectedMcpServer>& servers) {
  std::vector<std::vector<McpToolName>> names;
  std::map<std::string, std::string, std::less<>> claimed;  // name -> label of the tool holding it
  for (const auto& server : servers) {
    std::vector<McpToolName>& of_server = names.emplace_back();
    for (const auto& tool : server.tools) {
      LlmName name = llm_name_of(server.name, tool.name);
      McpToolName named{name.shortened ? std::move(*name.shortened) : std::move(name.whole), std::nullopt};
      // The first tool keeps the name and later ones record its label. Different servers can
      // clash: server "a_b" with tool "c" and server "a" with tool "b_c" both become "mcp__a_b_c".
      const auto [holder, fresh] = claimed.try_emplace(named.llm_name, mcp_tool_label(server.name, tool.name));
      if (!fresh) named.taken_by = holder->second;
      of_server.push_back(std::move(named));
    }
  }
  return names;
}

void register_mcp_tools(const std::vector<ConnectedMcpServer>& servers, ToolSet& set) {
  for (const auto& server : servers) {
    for (const auto& tool : server.tools) {
      std::string llm_name = mcp_tool_llm_name(server.name, tool.name);
      bool taken = false;
      // The set grows during these loops, so the check covers the names it held before and those
      // added here by earlier tools.
      for (const auto& definition : set.definitions) {
        if (definition.name == llm_name) {
          taken = true;
          break;
        }
      }
      if (taken) {
        log::warn(kLogTarget, fmt::format("Skipping duplicate MCP tool '{}' from server '{}'", tool.name, server.name));
        continue;
      }
      // Built before the definition, whose description starts with the object's label; its copy of
      // the client handle keeps the server running while the tool exists.
      auto object = std::make_unique<McpTool>(llm_name, tool.name, server.name, server.client, tool.hints, server.trust);
      ToolDefinition definition{.name = llm_name,
                                .description = fmt::format("[{}] {}", object->label(), tool.description),
                                .parameters = tool.input_schema};
      register_tool(set, std::move(definition), std::move(object));
    }
  }
}

}  // namespace zarn::tools::mcp
