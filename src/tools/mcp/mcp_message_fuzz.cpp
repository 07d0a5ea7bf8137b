// libFuzzer target for what a stdio MCP server writes: `scripts/fuzz mcp_message_fuzz`.
//
// Input: the server's stdout. It is framed into lines as the transport frames it (with a small
// line limit, so that lines over it occur), read into messages, matched by a JSON-RPC session,
// and every message's result taken as a tool list and as a tool call result.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/fuzz/check.hpp"
#include "platform/process/line_splitter.hpp"
#include "tools/mcp/answer_id.hpp"
#include "tools/mcp/handler.hpp"
#include "tools/mcp/manager.hpp"
#include "tools/mcp/rpc_session.hpp"
#include "tools/mcp/stdio_transport.hpp"
#include "tools/output_limit.hpp"

namespace {

namespace mcp = zarn::tools::mcp;
using zarn::platform::fuzz::require;

constexpr std::size_t kLineLimit = 512;
// The longest note the cut adds after the kept text.
constexpr std::size_t kNoteRoom = 80;

// The session's side of the pipe: what it sends (replies to server requests) goes nowhere.
class Loop final : public mcp::Transport {
 public:
  void start(mcp::TransportSink sink) override { sink_ = std::move(sink); }
  std::expected<void, mcp::McpError> send(std::string, std::optional<std::int64_t>) override { return {}; }
  void close() override {}
  mcp::TransportSink sink_;
};

void convert(const nlohmann::json& message) {
  if (!message.is_object()) return;
  const auto result = message.find("result");
  if (result == message.end() || !result->is_object()) return;
  const auto response = mcp::tool_response_from_result(*result);
  require(response.content.size() <= zarn::tools::kOutputLimit + kNoteRoom);
  if (const auto tools = result->find("tools"); tools != result->end() && tools->is_array())
    for (const auto& tool : *tools) static_cast<void>(mcp::tool_info_from_listing(tool));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto owned = std::make_unique<Loop>();
  Loop& loop = *owned;
  mcp::RpcSession session(std::move(owned));
  session.start();

  const mcp::TransportSink sink{
      .message =
          [&](nlohmann::json message) {
            convert(message);
            loop.sink_.message(std::move(message));
          },
      .closed = [&](std::string reason) { loop.sink_.closed(std::move(reason)); },
      .request_failed = [&](std::int64_t id, mcp::McpError error) { loop.sink_.request_failed(id, std::move(error)); },
      .waiting_failed = [&](mcp::McpError error) { loop.sink_.waiting_failed(std::move(error)); },
  };
  mcp::StrayLines stray;
  mcp::StdioLineReader reader(sink, stray);
  zarn::platform::process::LineSplitter splitter(kLineLimit);
  for (auto& piece : splitter.feed(input)) {
    static_cast<void>(mcp::answer_id(piece.bytes));
    reader.line(piece.bytes, piece.cut);
  }
  for (auto& piece : splitter.finish()) reader.line(piece.bytes, piece.cut);
  static_cast<void>(stray.note());
  return 0;
}
