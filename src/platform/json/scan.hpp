#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// Reads a small JSON object member by member without building a document, for the hot paths that
// see hundreds of thousands of them (the deltas of a streamed answer). It accepts only what
// parse_json reads the same way: every method returns false (or nothing) on input it is not sure
// of, and the caller then parses the text in full, so an answer is never read differently.
//
//   JsonScanner in(data);
//   if (!in.consume('{')) return std::nullopt;
//   do {
//     const auto key = in.plain_key();
//     if (!key || !in.consume(':')) return std::nullopt;
//     if (*key == "text" ? !in.string(text) : !in.skip_value()) return std::nullopt;
//   } while (in.consume(','));
//   if (!in.consume('}') || !in.at_end()) return std::nullopt;
namespace zarn::platform::json {

class JsonScanner {
 public:
  explicit JsonScanner(std::string_view text) : at_(text.data()), end_(text.data() + text.size()) {}

  // White space skipped first, as before every token.
  bool consume(char c);
  bool at_end();
  // A string, its decoded text appended to `out` (which keeps what it had on failure too, with
  // whatever came before the fault). Refuses invalid UTF-8, lone surrogates and raw control bytes.
  bool string(std::string& out);
  // An object key without escapes, as it stands; nothing for one with an escape.
  std::optional<std::string_view> plain_key();
  // Any one value, checked but not kept; nesting deeper than `max_depth` is refused, and so is a
  // number that might be too large for a double (the parser refuses those).
  bool skip_value(std::size_t max_depth = 32);

 private:
  void skip_space();
  bool skip_number();
  bool skip_word(std::string_view word);
  bool skip_container(char close, std::size_t max_depth);
  bool escape(std::string& out);
  bool hex4(char32_t& value);

  const char* at_;
  const char* end_;
};

}  // namespace zarn::platform::json
