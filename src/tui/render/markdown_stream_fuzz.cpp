// libFuzzer target for the streamed Markdown: `scripts/fuzz markdown_stream_fuzz`.
//
// Input layout: one byte N (taken mod 16), then N two-byte split offsets, then the answer text,
// fed to the stream in those pieces with a commit after every piece that brought a line feed.
// Every commit must hand out exactly the not yet handed-out lines of a fresh rendering of the
// committed prefix (so the code-block cache changes nothing, nor rendering only the blocks still
// open), the unfinished lines must be what finalize then hands out, and finalize must reset the
// stream.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fuzz/check.hpp"
#include "tui/render/markdown.hpp"
#include "tui/render/markdown_writer_test_support.hpp"
#include "tui/render/markdown_stream.hpp"
#include "tui/render/markdown_stream_test_support.hpp"

namespace {

using zarn::platform::fuzz::require;
using zarn::tui::render::CodeHighlighter;
using zarn::tui::render::each_block;
using zarn::tui::render::markdown_to_lines;
using zarn::tui::render::MarkdownStream;
using zarn::tui::render::MarkdownStreamProbe;
using zarn::tui::render::StyledLine;
using zarn::tui::render::TermColor;
using zarn::tui::render::TextStyle;

// Highlights blocks tagged "h…" so that the cached path is taken; others stay plain.
std::optional<std::vector<StyledLine>> fake_highlight(std::optional<std::string_view> language, std::string_view code) {
  if (!language || !language->starts_with('h')) return std::nullopt;
  std::vector<StyledLine> lines;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = code.find('\n', start);
    lines.emplace_back().push(std::string(code.substr(start, end - start)), TextStyle{}.with_fg(TermColor::rgb(1, 2, 3)));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return lines;
}

void check_lines(const std::vector<StyledLine>& lines) {
  for (const StyledLine& line : lines) {
    for (const auto& span : line.spans) require(span.content.find('\n') == std::string::npos);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t split_count = data[0] % 16;
  const std::size_t header = 1 + 2 * split_count;
  if (size < header) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data + header), size - header);
  // Each commit renders the whole prefix; long inputs only slow the search down.
  if (input.size() > 4096) return 0;

  std::vector<std::size_t> splits;
  for (std::size_t i = 0; i < split_count; ++i) {
    const std::size_t raw = static_cast<std::size_t>(data[1 + 2 * i]) << 8 | data[2 + 2 * i];
    splits.push_back(input.empty() ? 0 : raw % (input.size() + 1));
  }
  std::sort(splits.begin(), splits.end());
  splits.push_back(input.size());

  const CodeHighlighter plain_highlight = each_block(fake_highlight);
  MarkdownStream stream(plain_highlight);
  std::size_t from = 0;
  for (const std::size_t to : splits) {
    const std::string_view delta = input.substr(from, to - from);
    from = to;
    const bool had_newline = MarkdownStreamProbe::has_newline(stream);
    stream.push_delta(delta);
    require(MarkdownStreamProbe::has_newline(stream) == (had_newline || delta.find('\n') != std::string_view::npos));
    if (!MarkdownStreamProbe::has_newline(stream)) continue;

    const std::size_t emitted_before = MarkdownStreamProbe::emitted_lines(stream);
    const std::size_t committed_before = MarkdownStreamProbe::committed_bytes(stream);
    const std::vector<StyledLine> got = stream.commit_complete_lines();
    require(!MarkdownStreamProbe::has_newline(stream));
    check_lines(got);

    const std::size_t cut = MarkdownStreamProbe::committed_bytes(stream);
    const std::string& text = stream.text();
    require(cut <= text.size());
    if (cut == 0) {
      // Nothing complete outside held-back table rows: the stream was left alone.
      require(got.empty());
      require(MarkdownStreamProbe::emitted_lines(stream) == emitted_before && committed_before == 0);
      continue;
    }
    require(text[cut - 1] == '\n');
    const std::vector<StyledLine> fresh = markdown_to_lines(std::string_view(text).substr(0, cut), plain_highlight);
    const std::size_t limit = MarkdownStreamProbe::emitted_lines(stream);
    require(limit <= fresh.size() && limit + 1 >= fresh.size());
    const std::vector<StyledLine> expected =
        emitted_before < limit ? std::vector<StyledLine>(fresh.begin() + static_cast<std::ptrdiff_t>(emitted_before),
                                                         fresh.begin() + static_cast<std::ptrdiff_t>(limit))
                               : std::vector<StyledLine>{};
    require(got == expected);
  }

  const std::string whole(stream.text());
  const std::vector<StyledLine> unfinished = stream.unfinished_lines();
  const std::vector<StyledLine> rest = stream.finalize();
  require(rest == unfinished);
  check_lines(rest);
  require(stream.text().empty() && MarkdownStreamProbe::emitted_lines(stream) == 0 &&
          MarkdownStreamProbe::committed_bytes(stream) == 0);
  require(!MarkdownStreamProbe::has_newline(stream));
  require(stream.finalize().empty());
  // A finished stream is a fresh one: the same text again gives the same last lines.
  if (!whole.empty()) {
    stream.push_delta(whole);
    require(stream.finalize() == markdown_to_lines(whole, plain_highlight));
  }
  return 0;
}
