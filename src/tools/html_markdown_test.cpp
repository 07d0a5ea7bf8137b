/*
 * Compares whole Markdown results for small HTML inputs, one named case for each kind of element
 * or layout. Separate tests cover character references beyond Unicode, list numbers at the edge of
 * their range, and the nesting limit from both sides. All of them go through html_to_markdown, so
 * the parser, the converter and the writer are tested together.
 */
#include "tools/html_markdown.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zarn::tools {
namespace {

struct Case {
  // Printed when the comparison fails, to tell which case it was.
  const char* what;
  std::string html;
  std::string markdown;
};

class HtmlMarkdownTest : public ::testing::TestWithParam<Case> {};

TEST_P(HtmlMarkdownTest, Converts) {
  // The result is an optional compared with a string, so a refused input fails the comparison as
  // well.
  const Case& c = GetParam();
  EXPECT_EQ(html_to_markdown(c.html), c.markdown) << c.what;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Pages, HtmlMarkdownTest, ::testing::Values(
    Case{"page", "<html><head><title>T</title><style>p{color:red}</style></head><body>\n"
                 "<h1>Title</h1>\n<ul>\n  <li>one</li>\n  <li>two</li>\n</ul>\n"
                 "<pre>int x;\n  y();\n</pre><script>alert(1)</script></body></html>",
         "# Title\n\n- one\n- two\n\n```\nint x;\n  y();\n```"},
    Case{"plain text keeps its lines", "line one\nline two\n\n  indented\n", "line one\nline two\n\n  indented"},
    Case{"json", "{\n  \"a\": [1, 2],\n  \"b\": \"x &amp; y\"\n}", "{\n  \"a\": [1, 2],\n  \"b\": \"x & y\"\n}"},
    Case{"untagged lines around inline tags", "first line\nsecond <b>bold</b> <i>it </i>line\nthird",
         "first line\nsecond **bold** *it* line\nthird"},
    Case{"plain text with a word in angle brackets",
         "#include <stdio.h>\nint main() {\n  return 0;\n}\n", "#include \nint main() {\n  return 0;\n}"},
    Case{"tagged text flows", "<p>a\n   b</p>\n<p>  c  </p>", "a b\n\nc"},
    Case{"ordered list from start", "<ol start=\"3\"><li>x</li><li>y</li></ol>", "3. x\n4. y"},
    Case{"nested list", "<ul><li>a<ul><li>b</li></ul></li><li>c</li></ul><p>after</p>", "- a\n  - b\n- c\n\nafter"},
    Case{"item continuation lines are indented", "<ol><li>first<br>second</li></ol>", "1. first\n   second"},
    Case{"links and emphasis",
         "<p>See <a href=\"https://x.org/a\"> the <b>docs</b> </a> now. <a href=\"#\">top</a> <em></em>end "
         "<a href=\"javascript:go()\">js</a></p>",
         "See [the **docs**](https://x.org/a) now. top end js"},
    Case{"empty link leaves nothing", "<p>a <a href=\"/x\"> </a> b</p>", "a b"},
    Case{"blockquote", "<p>x</p><blockquote><p>q1</p><p>q2</p></blockquote><p>y</p>", "x\n\n> q1\n>\n> q2\n\ny"},
    Case{"code span and fenced block with language",
         "<p>Use <code>a  b</code>.</p><pre><code class=\"hl language-cpp\">f(`x`);\n```\n</code></pre>",
         "Use `a b`.\n\n````cpp\nf(`x`);\n```\n````"},
    Case{"table", "<table><tr><th>A</th> <th>B</th></tr>\n<tr><td>1</td><td><p>2</p></td></tr></table>",
         "| A | B |\n| --- | --- |\n| 1 | 2 |"},
    Case{"break, rule, image", "<p>a<br>b</p><hr><img src=\"i.png\" alt=\"pic\">", "a\nb\n\n---\n\n![pic](i.png)"},
    Case{"entities", "<p>a &amp; b &lt;c&gt; &quot;d&quot;</p>", "a & b <c> \"d\""},
    Case{"heading stays on one line", "<h2>  Two\n <br> words </h2><h3></h3><p>x</p>", "## Two words\n\nx"},
    Case{"hidden parts", "<p>kept</p><noscript>n</noscript><template>t</template><svg><text>s</text></svg>",
         "kept"},
    Case{"divs are lines", "<div>a</div><div><div>b</div></div><span>c</span>", "a\nb\nc"},
    Case{"empty input", "", ""}));
// clang-format on

TEST(HtmlMarkdownTextTest, CharacterReferencesBeyondUnicodeBecomeReplacementCharacters) {
  // The number is far above the largest code point, U+10FFFF; the text around it must survive
  // unchanged.
  EXPECT_EQ(html_to_markdown("a &#8111111111; b"), "a \uFFFD b");
  EXPECT_EQ(html_to_markdown("<p>&#x1E3758BC7;</p>"), "\uFFFD");
  // 0x110000 is the first value past the Unicode range. The valid reference right behind it must
  // still give its "A".
  EXPECT_EQ(html_to_markdown("&#x110000;&#65;"), "\uFFFDA");
}

TEST(HtmlMarkdownTextTest, AListStartingAtTheLargestNumberStaysThere) {
  // The start is the largest 64-bit signed number, so the second item repeats it where counting on
  // would overflow.
  EXPECT_EQ(html_to_markdown("<ol start=\"9223372036854775807\"><li>a</li><li>b</li></ol>"),
            "9223372036854775807. a\n9223372036854775807. b");
  // Negative starts are taken as they are and still count upwards.
  EXPECT_EQ(html_to_markdown("<ol start=\"-2\"><li>a</li><li>b</li></ol>"), "-2. a\n-1. b");
}

TEST(HtmlMarkdownDepthTest, RefusesNestingTooDeepToParseQuickly) {
  std::string deep;
  // 5000 open divs are well past the limit of 1024, so the input must be refused without being
  // parsed.
  for (int i = 0; i < 5000; ++i) deep += "<div>";
  EXPECT_EQ(html_to_markdown(deep + "x"), std::nullopt);

  std::string nested;
  // Each round opens two levels, 400 in all, which is under the limit. Line breaks asked for
  // before any output are dropped, so only the "x" is left.
  for (int i = 0; i < 200; ++i) nested += "<div><span>";
  EXPECT_EQ(html_to_markdown(nested + "x"), "x");
}

TEST(HtmlMarkdownDepthTest, UnclosedParagraphsAndCommentsDoNotCountAsDepth) {
  std::string page;
  // If the unclosed p and li tags or the commented-out div added a level, 3000 rounds would go
  // past the limit and the page would be refused.
  for (int i = 0; i < 3000; ++i) page += "<p>x<br><!-- <div> --><li>y";
  const auto markdown = html_to_markdown(page);
  // The lines below dereference the result, so a refusal has to end the test here.
  ASSERT_TRUE(markdown.has_value());
  // The items stand outside any list and therefore get a bullet. Only the start is compared, and
  // the message is cut to 40 characters because the page is long.
  EXPECT_TRUE(markdown->starts_with("x\n\n- y")) << markdown->substr(0, 40);
}

}  // namespace
}  // namespace zarn::tools
