/*
 * Runs answer_id() over whole, cut-off and non-JSON texts in one table, each with the id expected
 * or nullopt.
 */
#include "tools/mcp/answer_id.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zarn::tools::mcp {
namespace {

// In the third case the nested ids 9 and 8 are passed over and the brackets and escaped quote in
// "note" are ignored, leaving 4. Ids that are strings, fractions or beyond 64 bits give nullopt.
TEST(McpAnswerId, FoundInTheTopLevelObjectBeforeTheTextBreaksOff) {
  const struct {
    std::string text;
    std::optional<std::int64_t> id;
  } cases[] = {
      {R"({"jsonrpc":"2.0","id":7,"result":{"content":[)", 7},
      {R"(  { "id" : -3 , "result": 1})", -3},
      {R"({"result":{"id":9,"x":[{"id":8}]},"note":"}\"{","id":4,"error":)", 4},
      {R"({"jsonrpc":"2.0","result":[[[[[[[[[[]]]]]]]]]],"id":12})", 12},
      {R"({"a":true,"b":null,"c":1.5e3,"id":1})", 1},
      {R"({"id":"p1","method":"ping"})", std::nullopt},
      {R"({"id":1.5})", std::nullopt},
      {R"({"id":99999999999999999999})", std::nullopt},
      {R"({"result":{"content":[)", std::nullopt},
      {R"({"result":"unterminated)", std::nullopt},
      {R"([{"id":1}])", std::nullopt},
      {"starting scripted server", std::nullopt},
      {"", std::nullopt},
      {"{", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(answer_id(c.text), c.id) << c.text;
}

}  // namespace
}  // namespace zarn::tools::mcp
