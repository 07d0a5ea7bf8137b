#pragma once

#include <optional>
#include <string>
#include <string_view>

// HTML (or any text, which parses as HTML too) as Markdown for a model to read:
//
//   html_to_markdown("<h1>T</h1><ul><li>a</li></ul>")  // "# T\n\n- a"
//   html_to_markdown("plain\ntext")                    // "plain\ntext": no tags, lines kept
//
// Headings become "# ", list items "- " or "1. ", pre blocks fenced code, links [text](href);
// scripts, styles and the head are dropped. Text that sits outside every tag keeps its line
// breaks, so plain text and JSON come through as they were.
namespace zarn::tools {

// Nothing when the input nests elements too deeply to parse in reasonable time; the caller then
// shows the text as it is.
std::optional<std::string> html_to_markdown(std::string_view html);

}  // namespace zarn::tools
