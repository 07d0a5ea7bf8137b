#include "tools/builtin/argument_schema.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "tools/builtin_definitions.hpp"

namespace zarn::tools::builtin {
namespace {

using nlohmann::json;

// What the models are told must be what the decoder reads: same members, kinds and requirements.
TEST(ArgumentSchema, EveryDefinitionIsDecodedByASchemaOfTheSameShape) {
  for (const ToolDefinition& definition : builtin_definitions({"pdf"})) {
    SCOPED_TRACE(definition.name);
    const ArgumentSchema* schema = argument_schema(definition.name);
    ASSERT_NE(schema, nullptr);
    EXPECT_EQ(schema->tool, definition.name);
    std::map<std::string, std::string> told;
    for (const auto& [name, property] : definition.parameters["properties"].items()) {
      told[name] = property["type"].get<std::string>();
    }
    std::map<std::string, std::string> decoded;
    for (const ArgField& field : schema->fields) {
      decoded[std::string(field.name)] = field.kind == ArgKind::String ? "string" : "number";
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
  auto grep = decode_with_schema(json::parse(R"({"pattern":"x","path":null,"include":null})"), grep_schema());
  ASSERT_TRUE(grep.has_value()) << grep.error().message();
  EXPECT_TRUE(std::holds_alternative<std::monostate>((*grep)[1]));
  EXPECT_TRUE(std::holds_alternative<std::monostate>((*grep)[2]));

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

}  // namespace
}  // namespace zarn::tools::builtin
