/*
 * Checks how a tool set registers and finds tools, how schemas are serialised, and what text a
 * failed call shows. A fake tool answers with the number it was built with, so a test can tell
 * which of two objects under one name was kept. The cases for long texts take their lengths from
 * kOutputLimit, so they stay at the edge if the limit changes.
 */
#include "tools/tool_set.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/json/json.hpp"
#include "tools/output_limit.hpp"
#include "tools/tool_set_test_support.hpp"

namespace zarn::tools {
namespace {

class FakeTool final : public Tool {
 public:
  FakeTool(std::string name, std::string label, int id) : name_(std::move(name)), label_(std::move(label)), id_(id) {}
  std::string_view name() const override { return name_; }
  std::string label() const override { return label_; }
  bool needs_approval() const override { return false; }
  ToolOperation call(nlohmann::json, const ToolCallContext&) const override {
    // Captures the number by value, so the operation does not need the fake tool to live on.
    return [id = id_](std::stop_token) -> ToolResult { return ToolResponse{std::to_string(id), {}, false}; };
  }

 private:
  std::string name_;
  std::string label_;
  int id_;
};

ToolDefinition definition(std::string name) { return {std::move(name), "d", nlohmann::json::object()}; }

std::unique_ptr<Tool> fake(std::string name, int id, std::string label = {}) {
  // Copies name while it still holds its text; the next line moves it away.
  if (label.empty()) label = name;
  return std::make_unique<FakeTool>(std::move(name), std::move(label), id);
}

TEST(ToolSetTest, RepeatedRegistrationKeepsEveryDefinitionAndTheLastObject) {
  ToolSet set;
  register_tool(set, definition("x"), fake("x", 1));
  register_tool(set, definition("y"), fake("y", 2));
  register_tool(set, definition("x"), fake("x", 3));
  ASSERT_EQ(set.definitions.size(), 3u);
  EXPECT_EQ(set.definitions[0].name, "x");
  EXPECT_EQ(set.definitions[1].name, "y");
  EXPECT_EQ(set.definitions[2].name, "x");
  EXPECT_EQ(set.tools.size(), 2u);
  const Tool* x = find_tool(set, "x");
  ASSERT_NE(x, nullptr);
  ToolCallContext context;
  // 3 is the number of the last fake registered as x, so the later object replaced the first.
  EXPECT_EQ(x->call(nlohmann::json::object(), context)(std::stop_token{})->content, "3");
}

TEST(ToolSetTest, LookupIsExactAndLabelsFallBackToTheName) {
  ToolSet set;
  EXPECT_EQ(find_tool(set, "read_file"), nullptr);
  register_tool(set, definition("read_file"), fake("read_file", 1));
  register_tool(set, definition("srv__t"), fake("srv__t", 2, "mcp:srv/t"));
  EXPECT_EQ(find_tool(set, "Read_File"), nullptr);
  EXPECT_EQ(find_tool(set, "read_file "), nullptr);
  EXPECT_EQ(tool_label_or_name(set, "nope"), "nope");
  EXPECT_EQ(tool_label_or_name(set, "read_file"), "read_file");
  EXPECT_EQ(tool_label_or_name(set, "srv__t"), "mcp:srv/t");
}

TEST(ToolSetTest, ASharedSetIsLeftUnchanged) {
  auto set = std::make_shared<ToolSet>();
  EXPECT_TRUE(register_tool_if_unshared(set, definition("a"), fake("a", 1)));
  // The second owner raises the use count to two, which is what makes the next registration fail.
  auto running_agent = set;
  EXPECT_FALSE(register_tool_if_unshared(set, definition("b"), fake("b", 2)));
  EXPECT_EQ(set->definitions.size(), 1u);
  EXPECT_EQ(find_tool(*set, "b"), nullptr);
}

TEST(ToolSetTest, SchemasSerialiseWithMembersInByteOrder) {
  nlohmann::json schema = nlohmann::json::object();
  schema["type"] = "object";
  // Both levels are filled out of order, type first and b before a, so sorted output cannot come
  // from the order of insertion.
  schema["properties"] = {{"b", 1}, {"a", 2}};
  schema["required"] = nlohmann::json::array({"b"});
  EXPECT_EQ(platform::json::dump_json(schema), R"({"properties":{"a":2,"b":1},"required":["b"],"type":"object"})");
}

TEST(ToolErrorTest, DisplayTexts) {
  EXPECT_EQ(ToolError::execution_failed("boom").message(), "tool execution failed: boom");
  EXPECT_EQ(ToolError::io("Broken pipe (os error 32)").message(), "IO error: Broken pipe (os error 32)");
  EXPECT_EQ(ToolError::invalid_arguments("missing field `x`").message(), "invalid arguments: missing field `x`");
}

// A failure can carry a server's or a file's text of any size; what reaches the model is cut as
// a long result is, with the same note.
TEST(ToolErrorTest, LongTextsAreCutAtACharacterBoundaryWithANote) {
  const std::string prefix = "tool execution failed: ";
  // Prefix and fill together stay one byte short of the limit, so the first byte after them still
  // fits and the second does not.
  const std::string fill(kOutputLimit - prefix.size() - 1, 'x');
  const auto note = [](std::size_t left_out) {
    return "\n\n[output truncated at 100KB: " + std::to_string(left_out) + " more bytes left out]";
  };
  struct Case {
    std::string name;
    std::string detail;
    std::string message;
  };
  // The accented letter takes two bytes, the last one allowed and the first one beyond, so it is
  // dropped whole and, with the z, 3 bytes are left out. The last case shows that the prefix
  // counts towards the limit as well.
  const Case cases[] = {
      {"at the limit", fill + "y", prefix + fill + "y"},
      {"one byte over", fill + "yz", prefix + fill + "y" + note(1)},
      {"a character across the limit", fill + "\u00e9z", prefix + fill + note(3)},
      {"megabytes over", std::string(15 << 20, 'b'), prefix + std::string(kOutputLimit - prefix.size(), 'b') +
                                                        note((15u << 20) + prefix.size() - kOutputLimit)},
  };
  for (const auto& c : cases) EXPECT_EQ(ToolError::execution_failed(c.detail).message(), c.message) << c.name;
}

}  // namespace
}  // namespace zarn::tools
