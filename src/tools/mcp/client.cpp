/*
 * Connects to an MCP server over a child process or HTTP and wraps its requests in typed calls.
 * connect_stdio() and connect_http() build a transport and pass it to handshake(), which returns a
 * client only after initialize() has succeeded. From then on list_tools() and call_tool() go
 * through timed_request() and check the shape of the answer before handing it on. Connection
 * failures come back as one finished message, later ones as McpError.
 */
#include "tools/mcp/client.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>

#include "platform/text/letter_case.hpp"
#include "tools/mcp/http_transport.hpp"
#include "tools/mcp/stdio_transport.hpp"

namespace zarn::tools::mcp {
namespace {

// The client offers kProtocolVersion, but the server may answer with any of these.
constexpr std::array<std::string_view, 4> kAcceptedVersions{"2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05"};

// Rounds toward zero: 2500 ms is reported as 2 seconds and 999 ms as 0.
long long whole_seconds(std::chrono::milliseconds duration) {
  return std::chrono::duration_cast<std::chrono::seconds>(duration).count();
}

McpError timed_out(std::chrono::milliseconds limit) {
  return McpError{fmt::format("timed out after {} seconds", whole_seconds(limit)), true};
}

// The characters HTTP allows in a header name. The check against 0x80 keeps out letters that a
// locale might add to isalnum.
bool is_token_char(unsigned char c) {
  if (std::isalnum(c) && c < 0x80) return true;
  return std::string_view("!#$%&'*+-.^_|~`").find(static_cast<char>(c)) != std::string_view::npos;
}

// Both roads race the handshake against one deadline and speak the same messages.
ConnectOutcome handshake(std::unique_ptr<Transport> transport, const std::string& subject, bool with_hint,
                         const ConnectOptions& options) {
  // Taken before the client is built, so starting the session counts against the limit as well as
  // the exchange.
  const auto deadline = std::chrono::steady_clock::now() + options.handshake;
  auto client = std::make_shared<McpClient>(std::move(transport), options.timeouts);
  auto ready = client->initialize(options.client_version, deadline);
  if (ready) return client;
  // Ends the connection first; the client object lives on until the return, so its stray output
  // can still be read.
  client->close();
  // Without an answer, what the server wrote instead is the likeliest reason.
  const bool unanswered = ready.error().timed_out || ready.error().message() == kConnectionClosed;
  // A server that did answer with an error has given its own reason, so its stray output is left
  // out.
  const std::string stray = unanswered ? client->stray_output() : "";
  if (ready.error().timed_out) {
    return std::unexpected(fmt::format("MCP server '{}' did not respond within {} seconds.{}{}", subject,
                                       whole_seconds(options.handshake),
                                       with_hint ? " Check that the command is correct and the server starts quickly."
                                                 : "",
                                       stray));
  }
  // The stray output is a sentence of its own. The timeout text already ends in a full stop, while
  // here one is added only when something follows.
  return std::unexpected(fmt::format("MCP handshake with '{}' failed: {}{}", subject, ready.error().message(),
                                     stray.empty() ? "" : "." + stray));
}

}  // namespace

McpClient::McpClient(std::unique_ptr<Transport> transport, McpTimeouts timeouts)
    : session_(std::move(transport)), timeouts_(timeouts) {
  // The session runs from construction on, so initialize() can send at once.
  session_.start();
}

// The deadline bounds the wait for the answer. After a refused answer protocol_version_ stays
// empty and no initialized notification is sent.
std::expected<void, McpError> McpClient::initialize(std::string_view client_version,
                                                    std::chrono::steady_clock::time_point deadline) {
  nlohmann::json params{{"protocolVersion", kProtocolVersion},
                        {"capabilities", nlohmann::json::object()},
                        {"clientInfo", {{"name", kClientName}, {"version", client_version}}}};
  auto result = session_.request("initialize", std::move(params), deadline);
  if (!result) return std::unexpected(result.error());
  if (!result->is_object()) return std::unexpected(McpError{"the answer is not an initialize result"});
  auto version = result->find("protocolVersion");
  if (version == result->end() || !version->is_string())
    return std::unexpected(McpError{"the answer is not an initialize result"});
  const auto text = version->get<std::string>();
  if (std::find(kAcceptedVersions.begin(), kAcceptedVersions.end(), text) == kAcceptedVersions.end())
    return std::unexpected(McpError{fmt::format("unsupported protocol version '{}'", text)});
  protocol_version_ = text;
  // The transport learns the agreed version before the notification goes out, so that message is
  // already sent under it.
  session_.transport().handshake_done(protocol_version_);
  return session_.notify("notifications/initialized", std::nullopt);
}

// Each call gets its full limit, counted from now. Only a timeout is reworded, to name that limit;
// other errors pass through unchanged.
RpcResult McpClient::timed_request(std::string_view method, std::optional<nlohmann::json> params,
                                   std::chrono::milliseconds limit, std::stop_token stop) {
  auto result = session_.request(method, std::move(params), std::chrono::steady_clock::now() + limit, std::move(stop));
  if (!result && result.error().timed_out) return std::unexpected(timed_out(limit));
  return result;
}

std::expected<nlohmann::json, McpError> McpClient::list_tools(std::stop_token stop) {
  auto result = timed_request("tools/list", std::nullopt, timeouts_.list, std::move(stop));
  if (!result) return result;
  if (!result->is_object() || !result->contains("tools") || !(*result)["tools"].is_array())
    return std::unexpected(McpError{"the answer is not a tool list"});
  return std::move((*result)["tools"]);
}

std::expected<nlohmann::json, McpError> McpClient::call_tool(std::string_view name,
                                                             std::optional<nlohmann::json> arguments,
                                                             std::stop_token stop) {
  nlohmann::json params{{"name", name}};
  // Without arguments the key is left out altogether rather than sent as null.
  if (arguments) params["arguments"] = std::move(*arguments);
  auto result = timed_request("tools/call", std::move(params), timeouts_.call, std::move(stop));
  if (!result) return result;
  if (!result->is_object()) return std::unexpected(McpError{"the answer is not a tool result"});
  auto content = result->find("content");
  // A result without content gets an empty array, so callers can go through it without checking.
  // Content of another type is an error.
  if (content == result->end()) {
    (*result)["content"] = nlohmann::json::array();
  } else if (!content->is_array()) {
    return std::unexpected(McpError{"the answer is not a tool result"});
  }
  return result;
}

// Reports the first bad character by its hex value, as it may not be printable: a space gives
// 0x20.
std::string header_name_problem(std::string_view name) {
  if (name.empty()) return "empty header name";
  for (unsigned char c : name) {
    if (!is_token_char(c)) return fmt::format("invalid character 0x{:02X} in header name", c);
  }
  return {};
}

// Tabs and bytes from 0x80 up pass; other control characters, line breaks among them, do not. An
// empty value is valid.
std::string header_value_problem(std::string_view value) {
  for (unsigned char c : value) {
    if ((c < 0x20 && c != '\t') || c == 0x7F) return fmt::format("invalid byte 0x{:02X} in header value", c);
  }
  return {};
}

ConnectOutcome connect_stdio(const std::string& command, const std::vector<std::string>& args,
                             const std::vector<std::pair<std::string, std::string>>& env,
                             const ConnectOptions& options) {
  auto transport = StdioTransport::spawn(
      StdioSpec{.command = command,
                .args = args,
                .env = env,
                .server_stderr = options.server_stderr});
  // Nothing was started, so there is no handshake to wait for and the system's own reason is
  // reported.
  if (!transport) return std::unexpected(fmt::format("failed to spawn MCP server '{}': {}", command, transport.error().os_text()));
  return handshake(std::move(*transport), command, true, options);
}

ConnectOutcome connect_http(const std::string& url, const std::map<std::string, std::string>& headers,
                            const ConnectOptions& options) {
  platform::http::Headers checked;
  // Every header is checked before a transport exists. The map sorts by bytes, capitals first, so
  // of "X-Key" and "x-key" the value of "x-key" is the one that stays.
  for (const auto& [name, value] : headers) {
    if (auto problem = header_name_problem(name); !problem.empty())
      return std::unexpected(fmt::format("invalid header name '{}': {}", name, problem));
    // The message gives the header's name and the bad byte but not the value, which may be a
    // credential.
    if (auto problem = header_value_problem(value); !problem.empty())
      return std::unexpected(fmt::format("invalid header value for '{}': {}", name, problem));
    // Names differing only in case are one header; the later value stays.
    std::erase_if(checked, [&](const platform::http::Header& h) {
      return platform::text::equals_ascii_ignore_case(h.name, name);
    });
    checked.push_back({name, value});
  }
  return handshake(std::make_unique<HttpTransport>(HttpSpec{.url = url, .headers = std::move(checked)}), url, false,
                   options);
}

}  // namespace zarn::tools::mcp
