#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tui/render/code_block.hpp"
#include "tui/render/styled_line.hpp"

// Syntax highlighting of diff hunks and fenced code blocks. The highlighter lives in a plugin
// beside the executable, opened on the first text that gets past the limits and the language
// lookup; without the plugin every call answers nothing and the caller renders plain text.
//
//   auto lines = highlight_code_block(code, "rust");  // the tag is optional
//   if (!lines) render_plain(code);
//   auto spans = highlight_diff_text(hunk_text, "py");  // one span list per line of the hunk
namespace zarn::tui::render {

inline constexpr std::size_t MAX_HIGHLIGHT_BYTES = 524'288;
inline constexpr std::size_t MAX_HIGHLIGHT_LINES = 10'000;

// A definition of the plugin's syntax set.
struct SyntaxRef {
  std::int32_t id = -1;
  std::string name;

  bool operator==(const SyntaxRef&) const = default;
};

using HighlightedLines = std::vector<std::vector<StyledSpan>>;

// One plugin at one path, opened once on first need and never closed (Qt does not unload).
// Calls are serialised; many blocks asked for at once are highlighted side by side on a few
// threads of the highlighter's own, each with definitions of its own.
class Highlighter {
 public:
  explicit Highlighter(std::string plugin_path);
  ~Highlighter();
  Highlighter(const Highlighter&) = delete;
  Highlighter& operator=(const Highlighter&) = delete;

  // A file extension, else a definition name; ASCII case ignored; the one loaded last wins.
  std::optional<SyntaxRef> find_code_syntax(std::string_view token) const;
  // `text`: one hunk, every line ending in "\n"; `language`: the file extension.
  std::optional<HighlightedLines> highlight_diff_text(std::string_view text, std::string_view language) const;
  // `code`: trailing newlines already removed.
  std::optional<std::vector<StyledLine>> highlight_code_block(std::string_view code,
                                                              std::optional<std::string_view> language) const;
  // highlight_code_block of each block, in order. A long answer rendered at once brings
  // thousands; its blocks are then shared among the cores, the last one (which may still be
  // growing) left to highlight_code_block.
  std::vector<HighlightedCode> highlight_code_blocks(std::span<const CodeBlockText> blocks) const;
  // Each block whole, on the calling thread alone: for work that run_side_by_side shares out.
  std::vector<HighlightedCode> highlight_blocks_here(std::span<const CodeBlockText> blocks) const;
  // job(i) for every i < count on the highlighting threads and the caller's (the caller's alone
  // without the plugin); returns once every call has returned. A job must not throw, nor ask for
  // highlight_code_blocks, which shares out its own work.
  void run_side_by_side(std::size_t count, const std::function<void(std::size_t)>& job) const;

  // Opens the plugin now rather than at the first text that needs it: loading it and its
  // definitions takes tens of milliseconds, which a caller can spend on a thread of its own.
  void open() const;
  // Whether the plugin was tried (successfully or not).
  bool attempted() const;
  const std::string& plugin_path() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The plugin file in the directory of the running executable (from /proc/self/exe).
std::string highlight_plugin_beside_executable();

// The process-wide highlighter over highlight_plugin_beside_executable().
const Highlighter& shared_highlighter();

std::optional<SyntaxRef> find_code_syntax(std::string_view token);
std::optional<HighlightedLines> highlight_diff_text(std::string_view text, std::string_view language);
std::optional<std::vector<StyledLine>> highlight_code_block(std::string_view code,
                                                            std::optional<std::string_view> language);
std::vector<HighlightedCode> highlight_code_blocks(std::span<const CodeBlockText> blocks);

// The diff's alias table ("shell" → "bash", "golang" → "go" …); other tokens unchanged.
std::string_view normalize_language(std::string_view token);

// Lines separated by "\n", a final line without "\n" counting too; "" has none.
std::size_t count_highlight_lines(std::string_view text);

}  // namespace zarn::tui::render
