// The toml-test suite (valid and invalid documents of TOML 1.0) run against the parser; valid
// documents are compared with their tagged JSON and printed back byte for byte.
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/toml/document.hpp"
#include "platform/toml/writer.hpp"

namespace zarn::platform::toml {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const fs::path kSuite = fs::path(ZARN_SOURCE_DIR) / ".." / "shared" / "testdata" / "toml-test" / "tests";

// Binary mode keeps line endings such as CRLF as stored, which the byte-for-byte comparison with
// print() needs. A file that cannot be opened yields an empty string, not an error.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The returned words become the "type" tag in tagged(). difference() picks its date-time
// comparison by the prefixes "date" and "time", so a renamed tag must keep one of them.
const char* date_time_type(DateTimeKind kind) {
  switch (kind) {
    case DateTimeKind::offset_date_time: return "datetime";
    case DateTimeKind::local_date_time: return "datetime-local";
    case DateTimeKind::local_date: return "date-local";
    case DateTimeKind::local_time: return "time-local";
  }
  return "";
}

// Scalars become an object of two strings, "type" and "value", while arrays and tables become
// plain JSON containers whose elements are tagged recursively. Numbers travel as text, so a
// 128-bit integer loses nothing on the way.
json tagged(const Value& value) {
  switch (value.kind()) {
    case Kind::string: return {{"type", "string"}, {"value", value.string()}};
    case Kind::integer: return {{"type", "integer"}, {"value", value.integer().to_string()}};
    case Kind::floating: return {{"type", "float"}, {"value", float_text(value.floating().value)}};
    case Kind::boolean: return {{"type", "bool"}, {"value", bool_text(value.boolean())}};
    case Kind::date_time:
      return {{"type", date_time_type(value.date_time().kind)}, {"value", value.date_time().to_string()}};
    case Kind::array: {
      // Starting from json::array() keeps an empty array as [] where a default-constructed json
      // would be null and fail the type check in difference().
      json out = json::array();
      for (const auto& item : value.array()) out.push_back(tagged(item));
      return out;
    }
    case Kind::table: {
      json out = json::object();
      for (const auto& entry : value.table().entries()) out[entry.key] = tagged(entry.value);
      return out;
    }
  }
  return nullptr;
}

// 1987-07-05 17:45:00.500z and 1987-07-05T17:45:00.5Z are the same date-time.
std::string canonical_date_time(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // A date takes ten characters, so index 10 is where the separator sits; the size test keeps
  // shorter texts, such as a plain date, from being indexed there.
  if (text.size() > 10 && text[10] == ' ') text[10] = 'T';
  const std::size_t dot = text.find('.');
  if (dot == std::string::npos) return text;
  std::size_t end = dot + 1;
  while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
  // For "17:45:00.500Z" the dot is at 8 and end stops at 12, so "500" shrinks to "5" and the
  // result is "17:45:00.5Z". A fraction of zeros only disappears together with its point.
  std::string fraction = text.substr(dot + 1, end - dot - 1);
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  return text.substr(0, dot) + (fraction.empty() ? "" : "." + fraction) + text.substr(end);
}

bool same_float(const std::string& expected, const std::string& actual) {
  // Letters "i" and "n" occur in "inf" and "nan" but not in decimal literals or their exponents.
  const auto special = [](const std::string& s) { return s.find_first_of("in") != std::string::npos; };
  if (special(expected) || special(actual)) {
    const auto strip = [](std::string s) { return s[0] == '+' ? s.substr(1) : s; };
    const std::string e = strip(expected);
    const std::string a = strip(actual);
    // The sign of a nan is ignored, whereas "-inf" and "inf" stay different because only a leading
    // plus is stripped.
    if (e.find("nan") != std::string::npos) return a.find("nan") != std::string::npos;
    return e == a;
  }
  // Comparing parsed doubles lets different spellings match, such as "1e2" and "100.0".
  return std::strtod(expected.c_str(), nullptr) == std::strtod(actual.c_str(), nullptr);
}

// Empty when equal, else where they differ.
std::string difference(const json& expected, const json& actual, const std::string& where) {
  // An object counts as a tagged scalar only if its "value" is a string. A TOML table that happens
  // to have keys named "type" and "value" holds tagged objects or containers there, so it falls
  // through to the table comparison below.
  if (expected.is_object() && expected.contains("type") && expected.contains("value") &&
      expected["value"].is_string()) {
    if (!actual.is_object() || !actual.contains("type")) return where + ": expected a " + expected.dump();
    const std::string type = expected["type"];
    // When actual is a table with a key named "type", the member is not a plain string and differs
    // here, so "value" is read below only from a real scalar.
    if (actual["type"] != type) return where + ": type " + actual["type"].dump() + " instead of " + type;
    const std::string e = expected["value"];
    const std::string a = actual["value"];
    const bool same = type == "float"                      ? same_float(e, a)
                      : type.starts_with("date") || type.starts_with("time")
                          ? canonical_date_time(e) == canonical_date_time(a)
                          : e == a;
    return same ? "" : where + ": " + a + " instead of " + e;
  }
  if (expected.type() != actual.type()) return where + ": " + actual.dump() + " instead of " + expected.dump();
  if (expected.is_array()) {
    if (expected.size() != actual.size()) return where + ": array sizes differ";
    for (std::size_t i = 0; i < expected.size(); ++i) {
      auto d = difference(expected[i], actual[i], where + "[" + std::to_string(i) + "]");
      if (!d.empty()) return d;
    }
    return "";
  }
  if (expected.is_object()) {
    // Equal counts plus every expected key being present prove that the key sets are the same, so
    // surplus keys in actual need no second loop. Key order plays no part.
    if (expected.size() != actual.size()) return where + ": key counts differ: " + actual.dump();
    for (const auto& [key, value] : expected.items()) {
      if (!actual.contains(key)) return where + ": missing key " + key;
      // The path grows with each level, for example "valid/x.toml.a[0]", and the first difference
      // found ends the walk.
      auto d = difference(value, actual[key], where + "." + key);
      if (!d.empty()) return d;
    }
    return "";
  }
  return expected == actual ? "" : where + ": differs";
}

// Entries are relative to kSuite and start with "valid/" or "invalid/" for the tests to filter on.
// A list that cannot be opened gives an empty vector, which the tests catch through their final
// counts.
std::vector<std::string> listed_files() {
  std::vector<std::string> files;
  std::ifstream list(kSuite / "files-toml-1.0.0");
  for (std::string line; std::getline(list, line);) {
    if (line.ends_with(".toml")) files.push_back(line);
  }
  return files;
}

// The suite lives in the shared folder beside the checkout; CI always has it, so there its
// absence is a failure rather than a skip.
#define REQUIRE_SUITE()                                                        \
  do {                                                                         \
    if (fs::exists(kSuite)) break;                                             \
    if (std::getenv("CI") != nullptr) FAIL() << "toml-test data not found at " << kSuite; \
    GTEST_SKIP() << "toml-test data not found at " << kSuite;                  \
  } while (false)

TEST(TomlSuite, ValidDocumentsMatchTheirJsonAndPrintBackUnchanged) {
  // The macro has to stand directly in the test body, since FAIL and GTEST_SKIP work by returning
  // from the enclosing function.
  REQUIRE_SUITE();
  std::size_t passed = 0;
  std::size_t skipped = 0;
  for (const auto& file : listed_files()) {
    if (!file.starts_with("valid/")) continue;
    const fs::path path = kSuite / file;
    fs::path expected_path = path;
    expected_path.replace_extension(".json");
    if (!fs::exists(expected_path)) {
      ++skipped;
      // ADD_FAILURE does not end the test, so one bad document still lets the remaining ones run.
      ADD_FAILURE() << file << ": no expected JSON beside it";
      continue;
    }
    const std::string text = read_file(path);
    auto document = parse(text);
    if (!document) {
      ADD_FAILURE() << file << " was refused:\n" << document.error().message();
      continue;
    }
    const auto d = difference(json::parse(read_file(expected_path)), tagged(document->root()), file);
    if (!d.empty()) {
      ADD_FAILURE() << d;
      continue;
    }
    if (document->print() != text) {
      ADD_FAILURE() << file << ": printing the tree does not give the source back";
      continue;
    }
    ++passed;
  }
  std::cout << "toml-test valid: " << passed << " passed, " << skipped << " skipped\n";
  // Without this, an empty or unreadable list would let the test pass having checked nothing.
  EXPECT_GT(passed, 0u);
}

TEST(TomlSuite, InvalidDocumentsAreRefused) {
  REQUIRE_SUITE();
  std::size_t refused = 0;
  for (const auto& file : listed_files()) {
    if (!file.starts_with("invalid/")) continue;
    const std::string text = read_file(kSuite / file);
    auto document = parse(text);
    if (document) {
      ADD_FAILURE() << file << " was accepted";
      continue;
    }
    const Error& error = document.error();
    // An offset equal to the size is valid: it denotes the end of the input, where an unfinished
    // document fails.
    EXPECT_LE(error.offset(), text.size()) << file;
    EXPECT_TRUE(error.message().starts_with("TOML parse error at line ")) << file;
    ++refused;
  }
  std::cout << "toml-test invalid: " << refused << " refused, 0 skipped\n";
  EXPECT_GT(refused, 0u);
}

}  // namespace
}  // namespace zarn::platform::toml
