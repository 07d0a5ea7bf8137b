/*
 * Tests the edits by comparing whole source texts, so a changed byte outside the intended place
 * fails as well. Most tests parse one shared settings text, look up a range or a value span, apply
 * the edit, and compare with the same text altered by plain string operations. Small documents of
 * their own cover indentation, a byte order mark and tables without keys.
 */
#include "platform/toml/edit.hpp"

#include <gtest/gtest.h>

#include "platform/toml/writer.hpp"

namespace zarn::platform::toml {
namespace {

// Several tests lean on details here: [providers] has no header of its own, [agents.sampling]
// belongs to the first agent, and the last line has no line feed.
const std::string kSettings =
    "# Project settings\n"
    "[settings]\n"
    "approval_mode = \"suggest\"   # careful\n"
    "\n"
    "# The OpenAI account\n"
    "[providers.openai]\n"
    "type = \"openai\"\n"
    "\n"
    "[providers.local]\n"
    "type = \"openai\"\n"
    "base_url = 'http://127.0.0.1:8080'\n"
    "\n"
    "# first agent\n"
    "[[agents]]\n"
    "name = \"alice\"\n"
    "  model = 'gpt'\n"
    "\n"
    "[agents.sampling]\n"
    "temperature = 0.5\n"
    "\n"
    "[[agents]]\n"
    "name = \"bob\"\n"
    "\n"
    "[extra]\n"
    "x = 1";

// If the text does not parse, the failure is recorded and an empty document is returned, so the
// caller still has an object to work with.
Document document_of(std::string text) {
  auto document = parse(std::move(text));
  EXPECT_TRUE(document) << document.error().message();
  return document ? std::move(*document) : Document{};
}

// Only the first match is removed. Lines such as the provider type occur twice, so `part` needs
// enough text around them to pick the right place.
std::string without(std::string text, std::string_view part) {
  const std::size_t at = text.find(part);
  EXPECT_NE(at, std::string::npos) << part;
  return text.erase(at, part.size());
}

// Inserts directly after the first match, so an anchor meant to end a line must include its "\n".
std::string with_after(std::string text, std::string_view anchor, std::string_view addition) {
  const std::size_t at = text.find(anchor);
  EXPECT_NE(at, std::string::npos) << anchor;
  return text.insert(at + anchor.size(), addition);
}

TEST(Edit, RemovingATableTakesTheCommentsAboveItAndNothingElse) {
  const Document document = document_of(kSettings);
  const auto range = find_table(document, {"providers", "openai"});
  ASSERT_TRUE(range);
  const auto edited = remove_range(document, *range);
  ASSERT_TRUE(edited) << edited.error().message();
  // The blank line above the comment goes with the table, while the one after its last key belongs
  // to the next section and stays.
  EXPECT_EQ(edited->source(),
            without(kSettings, "\n# The OpenAI account\n[providers.openai]\ntype = \"openai\"\n"));
  // Only the `local` provider is left in the parsed tree.
  EXPECT_EQ(edited->root().table().find("providers")->table().size(), 1u);
}

TEST(Edit, ATableWithoutHeaderOfItsOwnSpansItsSubTables) {
  const Document document = document_of(kSettings);
  const auto range = find_table(document, {"providers"});
  ASSERT_TRUE(range);
  ASSERT_EQ(range->pieces.size(), 1u);  // the two adjacent provider sections merged
  EXPECT_TRUE(document.text(range->pieces[0]).starts_with("\n# The OpenAI account\n"));
  EXPECT_TRUE(document.text(range->pieces[0]).ends_with("base_url = 'http://127.0.0.1:8080'\n"));
  EXPECT_FALSE(find_table(document, {"providers", "absent"}));
  // The path exists but names a string, not a table.
  EXPECT_FALSE(find_table(document, {"settings", "approval_mode"}));
  auto inline_tables = document_of("p = { a = { b = 1 } }\n");
  // Here the path does lead to a table, but one with no header, so there is no section to return.
  EXPECT_FALSE(find_table(inline_tables, {"p", "a"}));
}

TEST(Edit, RemovingAnArrayElementTakesItsSubTables) {
  const Document document = document_of(kSettings);
  const auto first = find_array_element(document, {"agents"}, 0);
  ASSERT_TRUE(first);
  const auto edited = remove_range(document, *first);
  ASSERT_TRUE(edited) << edited.error().message();
  // One run of text covers both sections, since the element and its sub-table stand next to each
  // other.
  EXPECT_EQ(edited->source(), without(kSettings,
                                      "\n# first agent\n[[agents]]\nname = \"alice\"\n  model = 'gpt'\n"
                                      "\n[agents.sampling]\ntemperature = 0.5\n"));
  const auto& agents = edited->root().table().find("agents")->array();
  ASSERT_EQ(agents.size(), 1u);
  // The second agent has moved up to index 0, which shows why an index found before an edit may
  // not fit the new document.
  EXPECT_EQ(agents[0].table().find("name")->string(), "bob");
  // The unedited document has two agents, so index 2 is one past the last.
  EXPECT_FALSE(find_array_element(document, {"agents"}, 2));
  // `settings` is a table, and only arrays of tables have elements to find.
  EXPECT_FALSE(find_array_element(document, {"settings"}, 0));
}

TEST(Edit, AppendingAKeyGoesAfterTheTablesLastKeyWithItsIndent) {
  const Document document = document_of(kSettings);
  const auto settings = append_key(document, {"settings"}, "reply_order", array_text({"\"alice\""}));
  ASSERT_TRUE(settings) << settings.error().message();
  // The new line comes before the blank line that follows, as that one already belongs to the next
  // section.
  EXPECT_EQ(settings->source(),
            with_after(kSettings, "# careful\n", "reply_order = [\"alice\"]\n"));

  auto indented = document_of("[a]\n  x = 1\n  # note\n[b]\n");
  const auto a = append_key(indented, {"a"}, "my key", "2");
  ASSERT_TRUE(a);
  // The indent of "x" is copied, the key is quoted because of its space, and the note stays below,
  // being part of the section of [b].
  EXPECT_EQ(a->source(), "[a]\n  x = 1\n  \"my key\" = 2\n  # note\n[b]\n");

  const auto at_end = append_key(document, {"extra"}, "y", "2");
  ASSERT_TRUE(at_end);
  // The source ends in "x = 1" with no line feed, so one is added before the new line as well as
  // after it.
  EXPECT_EQ(at_end->source(), kSettings + "\ny = 2\n");
}

TEST(Edit, AppendingToTheRootOrAnEmptyTable) {
  auto document = document_of("\xEF\xBB\xBF[t]\n\n[u]\n");
  const auto root = append_key(document, {}, "top", "true");
  ASSERT_TRUE(root) << root.error().message();
  // The root has no lines here, so the key goes in after the three bytes of the mark. At offset 0
  // it would push the mark into the middle of the text.
  EXPECT_EQ(root->source(), "\xEF\xBB\xBFtop = true\n[t]\n\n[u]\n");
  const auto empty = append_key(document, {"t"}, "k", "1");
  ASSERT_TRUE(empty);
  // With no key to follow, the line goes directly under the header and above the blank line.
  EXPECT_EQ(empty->source(), "\xEF\xBB\xBF[t]\nk = 1\n\n[u]\n");
}

TEST(Edit, AppendingNeedsATableWithItsOwnHeader) {
  const Document document = document_of(kSettings);
  // The table exists only through its sub-table headers, so no section has exactly this path and
  // there is no place for the key.
  const auto implicit = append_key(document, {"providers"}, "k", "1");
  ASSERT_FALSE(implicit);
  EXPECT_EQ(implicit.error().reason(), "no table `providers` to add a key to");
}

TEST(Edit, SpliceReplacesAValueInPlace) {
  const Document document = document_of(kSettings);
  const Value* mode = document.root().table().find("settings")->table().find("approval_mode");
  ASSERT_NE(mode, nullptr);
  // The value's span includes its quotes, so the replacement has to bring its own, which
  // string_text supplies.
  const auto edited = splice(document, mode->span, string_text("full-auto"));
  ASSERT_TRUE(edited);
  std::string expected = kSettings;
  // The 9 is the length of "suggest" with both quotes. The comment after the value must come
  // through untouched.
  expected.replace(expected.find("\"suggest\""), 9, "\"full-auto\"");
  EXPECT_EQ(edited->source(), expected);
  // An edit that would break the document is refused, not written.
  EXPECT_FALSE(splice(document, mode->span, "\"unterminated"));
}

}  // namespace
}  // namespace zarn::platform::toml
