#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

// Markdown definition files (skills, sub-agents): YAML front matter between "---" lines, then
// the body.
//
//   auto text = read_utf8_file(path);                 // error: display text
//   auto parts = split_front_matter(*text);           // nullopt: no front matter
//   static constexpr FieldSpec kFields[] = {{"name", FieldKind::Text}};
//   auto fields = decode_front_matter(parts->yaml, kFields);
//   std::optional<std::string> name = text_field(*fields, "name");
namespace zarn::core {

struct FrontMatterParts {
  std::string_view yaml;  // views into the text given to split_front_matter
  std::string_view body;
};

// Leading white space is skipped; the front matter opens with "---" and closes at the first
// "\n---", whatever follows those dashes on their line (it starts the body).
std::optional<FrontMatterParts> split_front_matter(std::string_view text);

// The whole file, which must be UTF-8. The error is a display text naming the path.
[[nodiscard]] std::expected<std::string, std::string> read_utf8_file(const std::filesystem::path& path);

enum class FieldKind {
  Text,     // any scalar
  TextMap,  // a mapping of scalars to scalars
  Count,    // an unquoted non-negative integer that fits 32 bits
};

struct FieldSpec {
  std::string_view key;
  FieldKind kind;
  std::string_view alias{};  // a second spelling of the same key; giving both is a duplicate
};

using FieldValue = std::variant<std::string, std::map<std::string, std::string>, std::uint32_t>;
using FrontMatterFields = std::map<std::string, FieldValue, std::less<>>;  // by FieldSpec::key

// The YAML must be exactly one document holding a mapping without repeated keys. Listed keys
// whose value is null are left out; unlisted keys are ignored whatever their value. The error
// is the reader's message.
[[nodiscard]] std::expected<FrontMatterFields, std::string> decode_front_matter(std::string_view yaml,
                                                                                std::span<const FieldSpec> fields);

std::optional<std::string> text_field(const FrontMatterFields& fields, std::string_view key);
// A text that must be present and non-empty; else "missing required field: <key>".
[[nodiscard]] std::expected<std::string, std::string> required_text_field(const FrontMatterFields& fields, std::string_view key);
std::optional<std::map<std::string, std::string>> text_map_field(const FrontMatterFields& fields,
                                                                 std::string_view key);
std::optional<std::uint32_t> count_field(const FrontMatterFields& fields, std::string_view key);

// The steps every definition file shares: read it, split off the front matter, decode it and
// take the two required fields. Each kind of file words its failures its own way.
struct DefinitionTexts {
  std::string_view read_failed;      // before the reader's error, e.g. "failed to read SKILL.md: "
  std::string_view no_front_matter;  // the whole message
  std::string_view invalid_yaml;     // before the decoder's error
};

struct DefinitionFile {
  FrontMatterFields fields;
  std::string name;         // required, non-empty
  std::string description;  // required, non-empty
  std::string body;         // what follows the front matter
};

// The same for the file's text (UTF-8) in memory.
[[nodiscard]] std::expected<DefinitionFile, std::string> parse_definition_text(std::string_view content,
                                                                              std::span<const FieldSpec> fields,
                                                                              const DefinitionTexts& texts);

[[nodiscard]] std::expected<DefinitionFile, std::string> load_definition_file(const std::filesystem::path& path,
                                                                             std::span<const FieldSpec> fields,
                                                                             const DefinitionTexts& texts);

}  // namespace zarn::core
