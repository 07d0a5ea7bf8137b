/*
 * Builds the name, description and JSON schema that a model receives for each built-in tool. Every
 * definition passes its argument table through object_schema, and builtin_definitions strings the
 * results together in a fixed order. The argument names are repeated in the schemas that decode a
 * call and, for some fields, in the catalogue's table, so a rename has to be made in all of them.
 */
#include "tools/builtin/builtin_definitions.hpp"

#include "tools/builtin/catalogue.hpp"

#include <initializer_list>
#include <utility>

namespace zarn::tools::builtin {
namespace {

using nlohmann::json;

struct Property {
  const char* name;
  const char* type;
  const char* description;
};

// Turns the rows into an object schema. The JSON library keeps object members sorted by key, so
// the order of the rows does not reach the serialised text: read_file's file_path, offset, limit
// come out as file_path, limit, offset. A name given twice would keep its last row.
json object_schema(std::initializer_list<Property> properties, std::initializer_list<const char*> required) {
  json props = json::object();
  for (const Property& p : properties) props[p.name] = {{"type", p.type}, {"description", p.description}};
  // `required` starts as an empty array so that it is present, and an array, even when no name
  // follows.
  json schema = {{"type", "object"}, {"properties", std::move(props)}, {"required", json::array()}};
  // The names are not checked against the properties, so a misspelt one would demand an argument
  // that is not described.
  for (const char* name : required) schema["required"].push_back(name);
  schema["additionalProperties"] = false;
  return schema;
}

constexpr const char* kFilePathText = "Path to the file (absolute or relative to workspace)";

}  // namespace

ToolDefinition read_file_definition() {
  return {std::string(kReadFile),
          "Read file contents. Output includes line numbers prefixed with 'L'. Use offset and limit for "
          "partial reads on large files. Also supports reading image files (png, jpg, jpeg, gif, webp) "
          "\u2014 use this tool to view image contents.",
          object_schema({{"file_path", "string", kFilePathText},
                         {"offset", "number", "1-indexed line number to start reading from (default: 1)"},
                         {"limit", "number", "Maximum number of lines to return (default: 2000)"}},
                        {"file_path"})};
}

ToolDefinition glob_definition() {
  return {std::string(kGlob),
          "Find files matching a glob pattern (e.g. \"**/*.rs\", \"src/**/*.ts\"). Returns matching file "
          "paths sorted by modification time (newest first).",
          object_schema({{"pattern", "string", "Glob pattern to match files (e.g. \"**/*.rs\", \"src/*.ts\")"},
                         {"path", "string", "Directory to search in (default: workspace root)"},
                         {"limit", "number", "Maximum number of results to return (default: 200)"}},
                        {"pattern"})};
}

ToolDefinition grep_definition() {
  return {std::string(kGrep),
          "Search file contents using regular expressions. Returns matching lines with file path, line "
          "number, and context. Results are grouped by file.",
          object_schema(
              {{"pattern", "string", "Regular expression pattern to search for"},
               {"path", "string", "Directory or file to search in (default: workspace root)"},
               {"include", "string", "Glob to filter which files are searched (e.g. \"*.rs\", \"*.{ts,tsx}\")"},
               {"limit", "number", "Maximum number of matching lines to return (default: 100)"}},
              {"pattern"})};
}

ToolDefinition write_file_definition() {
  return {std::string(kWriteFile),
          "Create or overwrite a file with the given content. Parent directories are created automatically.",
          object_schema({{"file_path", "string", kFilePathText},
                         {"content", "string", "Content to write to the file"}},
                        {"file_path", "content"})};
}

// old_string and new_string are also listed in the catalogue as arguments carrying file content,
// so the names must agree there.
ToolDefinition edit_file_definition() {
  return {std::string(kEditFile),
          "Edit a file by replacing an exact string match. The old_string must appear exactly once in the "
          "file. Returns a unified diff of the changes.",
          object_schema({{"file_path", "string", kFilePathText},
                         {"old_string", "string", "Exact string to find in the file (must appear exactly once)"},
                         {"new_string", "string", "Replacement string"}},
                        {"file_path", "old_string", "new_string"})};
}

ToolDefinition shell_definition() {
  return {std::string(kShell),
          "Execute a shell command and return stdout/stderr. Use timeout_seconds for long-running commands "
          "(e.g. cargo build may need 300s).",
          object_schema({{"command", "string", "Shell command to execute"},
                         {"timeout_seconds", "number", "Timeout in seconds (default: 120)"}},
                        {"command"})};
}

ToolDefinition fetch_url_definition() {
  return {std::string(kFetchUrl),
          "Fetch a web page and return its content as Markdown. Use this to read documentation, articles, "
          "or any web content.",
          object_schema({{"url", "string", "The URL to fetch (HTTP URLs are auto-upgraded to HTTPS)"}}, {"url"})};
}

// Starts from the common schema and then changes two members. An empty list would leave an enum
// that no name satisfies, so builtin_definitions calls this only when there is a skill.
ToolDefinition activate_skill_definition(const std::vector<std::string>& skill_names) {
  json schema = object_schema({{"name", "string", "The skill name to activate"}}, {"name"});
  // Without this member JSON Schema permits extra properties; the definition's test pins its
  // absence.
  schema.erase("additionalProperties");
  schema["properties"]["name"]["enum"] = skill_names;
  return {std::string(kActivateSkill),
          "Activate an Agent Skill to load its specialized instructions. Call this when a task matches a "
          "skill's description from the available skills list.",
          std::move(schema)};
}

// build_builtin_tool_set registers the same tools through its own sequence of calls, so a tool
// added or moved here must be added or moved there as well.
std::vector<ToolDefinition> builtin_definitions(const std::vector<std::string>& skill_names) {
  std::vector<ToolDefinition> all{read_file_definition(),  glob_definition(),  grep_definition(),
                                  write_file_definition(), edit_file_definition(), shell_definition(),
                                  fetch_url_definition()};
  if (!skill_names.empty()) all.push_back(activate_skill_definition(skill_names));
  return all;
}

}  // namespace zarn::tools::builtin
