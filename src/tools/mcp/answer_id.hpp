#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// The id of a JSON-RPC answer that could not be read whole (cut at the size limit, malformed,
// nested too deep), so that the request it answers fails at once instead of waiting: the
// integer value of an "id" member of the top-level object, found by skimming the text up to
// that member. The rest of the text is not looked at.
//   answer_id(R"({"jsonrpc":"2.0","id":7,"result":{"content":[)")  // 7
//   answer_id("starting server")                                   // nullopt
namespace zarn::tools::mcp {

std::optional<std::int64_t> answer_id(std::string_view text);

}  // namespace zarn::tools::mcp
