/*
 * Pins what the models are sent: the order of the tools, the serialised start of a schema and the
 * two ways activate_skill departs from the common shape. A deliberate change to a definition's
 * order or layout has to be repeated in these literals.
 */
#include "tools/builtin/builtin_definitions.hpp"

#include <gtest/gtest.h>

#include "platform/json/json.hpp"

namespace zarn::tools::builtin {
namespace {

TEST(BuiltinDefinitionsTest, SevenWithoutSkillsInRegistrationOrder) {
  std::vector<std::string> names;
  for (const ToolDefinition& d : builtin_definitions({})) names.push_back(d.name);
  EXPECT_EQ(names, (std::vector<std::string>{"read_file", "glob", "grep", "write_file", "edit_file", "shell",
                                             "fetch_url"}));
  EXPECT_EQ(builtin_definitions({"pdf"}).back().name, "activate_skill");
}

// The first 60 bytes reach just into file_path's description, enough to show keys sorted at three
// levels.
TEST(BuiltinDefinitionsTest, ReadFileSchemaSerialisesInByteOrder) {
  EXPECT_EQ(platform::json::dump_json(read_file_definition().parameters).substr(0, 60),
            R"({"additionalProperties":false,"properties":{"file_path":{"de)");
}

TEST(BuiltinDefinitionsTest, ActivateSkillKeepsTheGivenEnumOrderAndHasNoAdditionalProperties) {
  const ToolDefinition d = activate_skill_definition({"zeta", "alpha"});
  EXPECT_FALSE(d.parameters.contains("additionalProperties"));
  EXPECT_EQ(platform::json::dump_json(d.parameters["properties"]["name"]),
            R"({"description":"The skill name to activate","enum":["zeta","alpha"],"type":"string"})");
}

}  // namespace
}  // namespace zarn::tools::builtin
