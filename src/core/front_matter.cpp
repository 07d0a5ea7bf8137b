/*
 * Turns a definition file, YAML front matter followed by a body, into checked fields.
 * load_definition_file reads the file and hands its text to parse_definition_text, which splits
 * it, decodes the YAML against the caller's table of field specs and insists on a name and a
 * description. Every failure travels back as a message; the first one found ends the work. The
 * field getters at the end read the decoded map by key.
 */
#include "core/front_matter.hpp"

#include <charconv>
#include <set>
#include <sstream>

#include <fmt/format.h>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

#include "platform/fs/read_file.hpp"
#include "platform/text/utf8.hpp"
#include "platform/text/whitespace.hpp"

namespace zarn::core {
namespace {

namespace fs = platform::fs;
namespace text = platform::text;

// Definition files are small; a bound keeps a stray huge file from being read into memory.
constexpr std::size_t kMaxDefinitionBytes = 64u << 20;

// What the short tag `!!int` stands for once the parser has expanded it.
constexpr std::string_view kIntTag = "tag:yaml.org,2002:int";

// The library counts lines and columns from 0 and people from 1. An error without a position gets
// no suffix.
std::string at(const YAML::Mark& mark) {
  if (mark.is_null()) return {};
  return fmt::format(" at line {}, column {}", mark.line + 1, mark.column + 1);
}

std::string field_error(std::string_view key, std::string_view expected, const YAML::Node& node) {
  return fmt::format("`{}`: expected {}{}", key, expected, at(node.Mark()));
}

std::optional<std::uint64_t> parse_digits(std::string_view digits, int base) {
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
  // from_chars stops at the first character that is no digit and still reports success, so "12ab"
  // is caught by the `end` check. It takes no sign for an unsigned type, which refuses "--5" and
  // "0x-5".
  if (error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// YAML 1.2 core-schema integers: decimal with an optional sign, 0o octal, 0x hexadecimal.
std::optional<std::uint32_t> parse_count(std::string_view scalar) {
  // Held in 64 bits so that 4294967296 is seen to be too large below instead of wrapping to 0.
  std::optional<std::uint64_t> value;
  // The prefixes are tested before any sign is removed: "+0x10" goes to the decimal branch and
  // fails at the "x".
  if (scalar.starts_with("0x")) {
    value = parse_digits(scalar.substr(2), 16);
  } else if (scalar.starts_with("0o")) {
    value = parse_digits(scalar.substr(2), 8);
  } else {
    bool negative = false;
    if (!scalar.empty() && (scalar.front() == '+' || scalar.front() == '-')) {
      negative = scalar.front() == '-';
      scalar.remove_prefix(1);
    }
    value = parse_digits(scalar, 10);
    // "-0" is accepted as 0, while "-1" is refused.
    if (value && negative && *value != 0) return std::nullopt;
  }
  if (!value || *value > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(*value);
}

[[nodiscard]] std::expected<FieldValue, std::string> decode_count(std::string_view key, const YAML::Node& node) {
  // A quoted scalar carries the tag "!", a plain one "?": only the plain or explicitly integer
  // forms are numbers.
  const bool numeric_form = node.IsScalar() && (node.Tag() == "?" || node.Tag() == kIntTag);
  const auto count = numeric_form ? parse_count(node.Scalar()) : std::nullopt;
  if (!count) return std::unexpected(field_error(key, "an unsigned 32-bit integer", node));
  return *count;
}

[[nodiscard]] std::expected<FieldValue, std::string> decode_text_map(std::string_view key, const YAML::Node& node) {
  if (!node.IsMap()) return std::unexpected(field_error(key, "a mapping of texts", node));
  std::map<std::string, std::string> map;
  for (const auto& entry : node) {
    // An entry without a value is a null node, not a scalar, so it is an error here, whereas a
    // top-level field without a value counts as absent. Numbers are taken as they are spelled:
    // 8080 becomes "8080".
    if (!entry.first.IsScalar() || !entry.second.IsScalar()) {
      return std::unexpected(field_error(key, "a mapping of texts", entry.second));
    }
    // emplace leaves an existing entry alone and says so in `second`; without this check the first
    // of two equal keys would silently win.
    if (!map.emplace(entry.first.Scalar(), entry.second.Scalar()).second) {
      return std::unexpected(
          fmt::format("`{}`: duplicate key `{}`{}", key, entry.first.Scalar(), at(entry.first.Mark())));
    }
  }
  return map;
}

[[nodiscard]] std::expected<FieldValue, std::string> decode_field(const FieldSpec& spec, const YAML::Node& node) {
  switch (spec.kind) {
    case FieldKind::Text:
      // Any scalar will do, quoted or not, so an unquoted `true` is the text "true".
      if (!node.IsScalar()) return std::unexpected(field_error(spec.key, "a text", node));
      return node.Scalar();
    case FieldKind::TextMap:
      return decode_text_map(spec.key, node);
    case FieldKind::Count:
      return decode_count(spec.key, node);
  }
  return std::unexpected(std::string("unknown field kind"));
}

const FieldSpec* find_spec(std::span<const FieldSpec> fields, std::string_view key) {
  for (const FieldSpec& spec : fields) {
    // The test for an empty alias keeps an empty key in the file from matching a spec that has no
    // alias. The pointer returned points into the caller's table.
    if (spec.key == key || (!spec.alias.empty() && spec.alias == key)) return &spec;
  }
  return nullptr;
}

// Listens to nothing: the documents are only counted.
class IgnoreEvents final : public YAML::EventHandler {
 public:
  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark&, YAML::anchor_t) override {}
  void OnAlias(const YAML::Mark&, YAML::anchor_t) override {}
  void OnScalar(const YAML::Mark&, const std::string&, YAML::anchor_t, const std::string&) override {}
  void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {}
  void OnSequenceEnd() override {}
  void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {}
  void OnMapEnd() override {}
};

// The library's LoadAll never returns for some texts (a "," where a block begins): it keeps
// finding empty documents without reading on. The documents are counted first, stopping at a
// second one, and only a single document is built.
[[nodiscard]] std::expected<std::vector<YAML::Node>, std::string> load_documents(std::string_view yaml) {
  // The library reports bad syntax by throwing, and the exceptions go no further than this
  // function.
  try {
    // One copy serves both passes: the counting parser reads it through a stream, then Load builds
    // from it.
    const std::string text(yaml);
    std::istringstream in(text);
    YAML::Parser parser(in);
    IgnoreEvents ignore;
    std::size_t count = 0;
    while (count < 2 && parser.HandleNextDocument(ignore)) ++count;
    // For no document or a second one, the size is the whole answer; the caller turns it into an
    // error without looking at the nodes.
    if (count != 1) return std::vector<YAML::Node>(count);
    return std::vector<YAML::Node>{YAML::Load(text)};
  } catch (const YAML::Exception& error) {
    // `msg` is used because what() already holds a position, in the library's own wording.
    return std::unexpected(error.msg + at(error.mark));
  }
}

}  // namespace

// Both parts are views into `input`, which must outlive them.
std::optional<FrontMatterParts> split_front_matter(std::string_view input) {
  const std::string_view trimmed = text::trim_start(input);
  if (!trimmed.starts_with("---")) return std::nullopt;
  const std::string_view rest = trimmed.substr(3);
  // The search starts right after the opening marker, at its line feed. "---\n---" therefore
  // closes at once with empty YAML, which decode_front_matter then refuses.
  const std::size_t close = rest.find("\n---");
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view yaml = rest.substr(0, close);
  // If there are only line feeds, the search gives npos and the minimum removes them all.
  // Positions in error messages count from the first line kept here.
  yaml.remove_prefix(std::min(yaml.find_first_not_of('\n'), yaml.size()));
  std::string_view body = rest.substr(close + 4);
  // Blank lines before the body go, carriage returns included, but indentation stays: "\r\n\n  Do"
  // becomes "  Do".
  body.remove_prefix(std::min(body.find_first_not_of("\r\n"), body.size()));
  return FrontMatterParts{yaml, body};
}

[[nodiscard]] std::expected<std::string, std::string> read_utf8_file(const std::filesystem::path& path) {
  auto read = fs::read_file_bounded(path, kMaxDefinitionBytes, fs::OverLimit::Refuse);
  if (!read) return std::unexpected(read.error().message());
  if (!text::is_valid_utf8(read->bytes)) {
    return std::unexpected(fmt::format("cannot read {}: not valid UTF-8", path.string()));
  }
  // A member of a local is not moved by a plain return, so the move is spelled out to avoid
  // copying the content.
  return std::move(read->bytes);
}

[[nodiscard]] std::expected<FrontMatterFields, std::string> decode_front_matter(std::string_view yaml,
                                                                                std::span<const FieldSpec> fields) {
  auto documents = load_documents(yaml);
  if (!documents) return std::unexpected(documents.error());
  if (documents->empty()) return std::unexpected(std::string("no YAML document"));
  if (documents->size() > 1) return std::unexpected(std::string("more than one YAML document"));
  const YAML::Node& root = documents->front();
  if (!root.IsMap()) return std::unexpected("expected a mapping" + at(root.Mark()));

  FrontMatterFields decoded;
  // Holds names after aliases are resolved, so a key and its alias in one file are a duplicate.
  // Unknown keys are recorded as well, and repeating one is an error too.
  std::set<std::string, std::less<>> seen;
  for (const auto& entry : root) {
    // A sequence or mapping used as a key can match no spec.
    if (!entry.first.IsScalar()) continue;
    const std::string& key = entry.first.Scalar();
    const FieldSpec* spec = find_spec(fields, key);
    const std::string canonical = spec ? std::string(spec->key) : key;
    if (!seen.insert(canonical).second) {
      return std::unexpected(fmt::format("duplicate key `{}`{}", key, at(entry.first.Mark())));
    }
    // This must follow the duplicate check: `model:` and then `model: x` is an error even though
    // the first has no value. A field left out here reads as absent, so an empty `name:` ends as a
    // missing required field.
    if (!spec || entry.second.IsNull()) continue;
    auto value = decode_field(*spec, entry.second);
    if (!value) return std::unexpected(value.error());
    decoded.emplace(canonical, std::move(*value));
  }
  return decoded;
}

// Gives nothing both for an absent field and for one of another kind. `key` must be the spec's own
// key, because decoding stores no aliases.
std::optional<std::string> text_field(const FrontMatterFields& fields, std::string_view key) {
  const auto found = fields.find(key);
  if (found == fields.end()) return std::nullopt;
  if (const auto* value = std::get_if<std::string>(&found->second)) return *value;
  return std::nullopt;
}

[[nodiscard]] std::expected<std::string, std::string> required_text_field(const FrontMatterFields& fields, std::string_view key) {
  auto text = text_field(fields, key);
  // An empty text, as in `name: ""`, counts as missing.
  if (!text || text->empty()) return std::unexpected(fmt::format("missing required field: {}", key));
  return std::move(*text);
}

// An empty mapping, written `{}`, gives an empty map, which a caller can tell from an absent
// field.
std::optional<std::map<std::string, std::string>> text_map_field(const FrontMatterFields& fields,
                                                                 std::string_view key) {
  const auto found = fields.find(key);
  if (found == fields.end()) return std::nullopt;
  if (const auto* value = std::get_if<std::map<std::string, std::string>>(&found->second)) return *value;
  return std::nullopt;
}

// A count of 0 is a value, distinct from no count.
std::optional<std::uint32_t> count_field(const FrontMatterFields& fields, std::string_view key) {
  const auto found = fields.find(key);
  if (found == fields.end()) return std::nullopt;
  if (const auto* value = std::get_if<std::uint32_t>(&found->second)) return *value;
  return std::nullopt;
}

std::expected<DefinitionFile, std::string> load_definition_file(const std::filesystem::path& path,
                                                               std::span<const FieldSpec> fields,
                                                               const DefinitionTexts& texts) {
  auto content = read_utf8_file(path);
  // `read_failed` is the caller's wording, put before the reason.
  if (!content) return std::unexpected(std::string(texts.read_failed) + content.error());
  return parse_definition_text(*content, fields, texts);
}

std::expected<DefinitionFile, std::string> parse_definition_text(std::string_view content,
                                                                std::span<const FieldSpec> fields,
                                                                const DefinitionTexts& texts) {
  const auto parts = split_front_matter(content);
  if (!parts) return std::unexpected(std::string(texts.no_front_matter));
  auto decoded = decode_front_matter(parts->yaml, fields);
  if (!decoded) return std::unexpected(std::string(texts.invalid_yaml) + decoded.error());
  // `fields` must list "name" and "description" as Text: keys outside the table are dropped in
  // decoding, and every file would then fail here.
  auto name = required_text_field(*decoded, "name");
  if (!name) return std::unexpected(name.error());
  auto description = required_text_field(*decoded, "description");
  if (!description) return std::unexpected(description.error());
  // The getters returned copies, so the moved map still holds both texts. The body is copied
  // because it is a view into `content`, which load_definition_file destroys on return.
  return DefinitionFile{std::move(*decoded), std::move(*name), std::move(*description), std::string(parts->body)};
}

}  // namespace zarn::core
