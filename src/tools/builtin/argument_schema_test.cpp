/*
 * Holds the argument schemas to the tool definitions and pins how decoding treats nulls,
 * positional arrays and NUL bytes. The first test walks the definitions and compares each with the
 * schema found under its name, so adding, renaming or retyping an argument on one side alone fails
 * here. The others feed small JSON values to decode_with_schema and read the result by index, in
 * the order of the schema's fields.
 */
#include "tools/builtin/argument_schema.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "tools/builtin/builtin_definitions.hpp"

namespace zarn::tools::builtin {
namespace {

using nlohmann::json;

// What the models are told must be what the decoder reads: same members, kinds and requirements.
TEST(ArgumentSchema, EveryDefinitionIsDecodedByASchemaOfTheSameShape) {
  // One skill name is enough to bring activate_skill into the list, so its schema is checked along
  // with the other seven.
  for (const ToolDefinition& definition : builtin_definitions({"pdf"})) {
    SCOPED_TRACE(definition.name);
    const ArgumentSchema* schema = argument_schema(definition.name);
    ASSERT_NE(schema, nullptr);
    EXPECT_EQ(schema->tool, definition.name);
    // Keyed maps make the comparison independent of order, and a member found on one side only
    // fails it just as a differing type does.
    std::map<std::string, std::string> told;
    for (const auto& [name, property] : definition.parameters["properties"].items()) {
      told[name] = property["type"].get<std::string>();
    }
    std::map<std::string, std::string> decoded;
    for (const ArgField& field : schema->fields) {
      // Any kind but Unsigned counts as a string here, so a further kind of field needs its own
      // branch.
      decoded[std::string(field.name)] = field.kind == ArgKind::Unsigned ? "number" : "string";
    }
    EXPECT_EQ(decoded, told);
    const json& required = definition.parameters["required"];
    for (const ArgField& field : schema->fields) {
      const bool listed = std::find(required.begin(), required.end(), std::string(field.name)) != required.end();
      EXPECT_EQ(field.required, listed) << field.name;
    }
  }
}

TEST(ArgumentSchema, UnknownToolsHaveNone) {
  EXPECT_EQ(argument_schema("run_agent"), nullptr);
  EXPECT_EQ(argument_schema(""), nullptr);
}

TEST(ArgumentSchema, NullableFieldsReadAsAbsentOnlyWhereListed) {
  // Indexes 1 and 2 are path and include; a null in either must come out as monostate.
  auto grep = decode_with_schema(json::parse(R"({"pattern":"x","path":null,"include":null})"), grep_schema());
  ASSERT_TRUE(grep.has_value()) << grep.error().message();
  EXPECT_TRUE(std::holds_alternative<std::monostate>((*grep)[1]));
  EXPECT_TRUE(std::holds_alternative<std::monostate>((*grep)[2]));

  // offset may be left out, yet an explicit null is refused, and the error has to name the field.
  auto read = decode_with_schema(json::parse(R"({"file_path":"a","offset":null})"), read_file_schema());
  ASSERT_FALSE(read.has_value());
  EXPECT_NE(read.error().message().find("offset"), std::string::npos) << read.error().message();
}

TEST(ArgumentSchema, PositionalArgumentsFollowTheFieldOrder) {
  auto glob = decode_with_schema(json::parse(R"(["*.cpp", "src", 5])"), glob_schema());
  ASSERT_TRUE(glob.has_value()) << glob.error().message();
  EXPECT_EQ(std::get<std::string>((*glob)[0]), "*.cpp");
  EXPECT_EQ(std::get<std::string>((*glob)[1]), "src");
  EXPECT_EQ(std::get<std::uint64_t>((*glob)[2]), 5u);
}

// The file system and the shell stop at a NUL, so ".env\0.txt" would be judged as one name and
// open another: every name, pattern, URL or command holding one is refused, in both forms.
TEST(ArgumentSchema, ANulByteInANameOrCommandIsInvalidArguments) {
  // The length is given because a constructor reading up to the terminator would produce an empty
  // string, and no case below would hold a NUL.
  const std::string nul("\0", 1);
  // The other fields of each case are valid, so the NUL is the one reason to refuse it.
  const struct {
    const ArgumentSchema& schema;
    json arguments;
  } cases[] = {
      {read_file_schema(), {{"file_path", ".env" + nul + "x"}}},
      {write_file_schema(), {{"file_path", ".env" + nul + ".txt"}, {"content", "x"}}},
      {edit_file_schema(), {{"file_path", ".bashrc" + nul + "x"}, {"old_string", "a"}, {"new_string", "b"}}},
      {grep_schema(), {{"pattern", "x"}, {"path", ".env" + nul + "x"}}},
      {grep_schema(), {{"pattern", "x" + nul}}},
      {grep_schema(), {{"pattern", "x"}, {"include", "*.pem" + nul + "x"}}},
      {glob_schema(), {{"pattern", "*" + nul + "x"}}},
      {glob_schema(), json::array({"*", "src" + nul})},
      {shell_schema(), {{"command", "ls" + nul + "; rm x"}}},
      {fetch_url_schema(), {{"url", "https://a.example/" + nul}}},
      {activate_skill_schema(), {{"name", "a" + nul}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.dump());
    auto decoded = decode_with_schema(c.arguments, c.schema);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error().kind, ToolError::Kind::InvalidArguments);
    EXPECT_NE(decoded.error().message().find("without NUL bytes"), std::string::npos) << decoded.error().message();
  }
  // File content may hold any byte.
  auto content = decode_with_schema(json{{"file_path", "a.bin"}, {"content", "x" + nul + "y"}}, write_file_schema());
  // Index 1 is content; comparing whole strings proves the byte after the NUL survived too.
  ASSERT_TRUE(content.has_value()) << content.error().message();
  EXPECT_EQ(std::get<std::string>((*content)[1]), "x" + nul + "y");
}

}  // namespace
}  // namespace zarn::tools::builtin
