/*
 * Turns saved session text, a TOML document, into a full SessionFile or a short SessionOutline. A
 * strict cursor parser first tries the one fixed layout; on any mismatch it yields nothing, and
 * the general TOML reader, driven by the toml_reader tables, parses the same text and supplies the
 * errors. The strict parser does not check UTF-8 itself, so its callers check the text before
 * parsing or, for a file head, check the consumed bytes afterwards. Outline loading tries growing
 * heads of the file before it falls back to reading the whole. A key or table changed in one of
 * the two parsers has to be matched in the other, or their results drift apart.
 */
#include "core/persistence/session_reader.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>
#include <type_traits>

#include "platform/fs/read_file.hpp"
#include "platform/toml/reader.hpp"
#include "platform/text/utf8.hpp"

namespace zarn::core::persistence {

namespace toml = platform::toml;

namespace {

constexpr std::string_view kTimestampExpected = "an RFC 3339 formatted date and time string";

// Date-times come only from strings; an unquoted TOML date-time is taken for a table.
toml::Read<Timestamp> read_timestamp(const toml::Value& value) {
  if (value.kind() != toml::Kind::string) return std::unexpected(toml::mismatch(value, kTimestampExpected));
  auto time = parse_timestamp(value.string());
  // The failure carries the span of the string value, so a badly formed time is reported at its
  // place in the text.
  if (!time) return std::unexpected(toml::Failure{value.span, std::move(time.error())});
  return *time;
}

// Bytes a string's body cannot simply copy: the closing quotes, a backslash, a raw control
// character (the writer writes none but tab and, in the multi-line forms, line feed).
constexpr std::array<bool, 256> stops(char quote, bool line_feed_ok) {
  std::array<bool, 256> table{};
  // Tab never stops a scan. A line feed stops only the single-line form, where it would mean the
  // string was left unclosed.
  for (std::size_t c = 0; c < 0x20; ++c) table[c] = c != '\t' && (c != '\n' || !line_feed_ok);
  table[0x7F] = true;
  table[static_cast<unsigned char>(quote)] = true;
  // This holds for the literal form too, where a backslash is ordinary text; multi_line steps over
  // it there.
  table['\\'] = true;
  return table;
}
constexpr auto kBasicStops = stops('"', false);
constexpr auto kMultiBasicStops = stops('"', true);
constexpr auto kMultiLiteralStops = stops('\'', true);

// Reads exactly the layout the session writer produces, and nothing else: a megabyte-sized file
// costs a fraction of the general TOML reader. Anything unexpected (other spacing, key order,
// escapes, comments, a truncation) gives up, and the general reader then decides, with its
// errors; so what this accepts must read the same both ways.
class LayoutReader {
 public:
  explicit LayoutReader(std::string_view text) : text_(text) {}

  std::optional<SessionFile> read() {
    SessionFile file;
    // Each message is appended before it is parsed, so a failure leaves a half-filled entry
    // behind. That is harmless because the whole file object is then dropped.
    if (!walk(file.session, [&] { return read_message(file.messages.emplace_back()); })) return std::nullopt;
    return file;
  }

  // The same walk through the file, keeping of the messages only the first user message.
  std::optional<SessionOutline> outline() {
    SessionOutline outline;
    const bool read = walk(outline.session, [&] {
      // Every message is still parsed in full, since the layout must hold to the end of the text;
      // only the first user content outlives the iteration.
      MessageEntry message;
      if (!read_message(message)) return false;
      ++outline.message_count;
      if (!outline.first_user_content && message.role == "user") outline.first_user_content = message.content.take();
      return true;
    });
    if (!read) return std::nullopt;
    return outline;
  }

  // The session table and the messages through the first user message, from a text that may be
  // only the file's first bytes (`whole` false): then a walk that runs out of text gives none,
  // and the caller reads further. The count is of the messages walked. The text need not be
  // checked for UTF-8 beforehand: the result stands once the bytes up to `position()` are.
  std::optional<SessionOutline> head(bool whole) {
    SessionOutline outline;
    const bool empty = take("messages = []\n\n");
    if (!read_session(outline.session)) return std::nullopt;
    // The content test comes before take, so once a user message is found the cursor stays right
    // behind it and position() covers only bytes that were really read.
    while (!outline.first_user_content && take("\n[[messages]]\n")) {
      MessageEntry message;
      // After `messages = []` a message table would define the same key twice, so the pair is left
      // to the general reader.
      if (empty || !read_message(message)) return std::nullopt;
      ++outline.message_count;
      if (message.role == "user") outline.first_user_content = message.content.take();
    }
    // Without a user message the answer holds only if the whole file was walked. In a partial
    // text, a walk that ends exactly at the cut looks the same as the end of the file, so it is
    // refused.
    if (!outline.first_user_content && (!whole || at_ != text_.size())) return std::nullopt;
    return outline;
  }

  // The offset of the next unread byte. After a successful head() the result depends on nothing at
  // or beyond it.
  std::size_t position() const { return at_; }

 private:
  // The session table, then `read_one` at every message table, through the end of the text.
  template <class ReadOne>
  bool walk(SessionMeta& session, ReadOne read_one) {
    const bool empty = take("messages = []\n\n");
    if (!read_session(session)) return false;
    while (take("\n[[messages]]\n")) {
      if (empty || !read_one()) return false;
    }
    // Leftover text is a refusal. A misplaced optional key, for example, is not consumed by
    // read_message, ends the loop above and is caught here.
    return at_ == text_.size();
  }

  bool read_session(SessionMeta& session) {
    // The && chain fixes the key order, and the first mismatch stops it. Fields read before that
    // keep their values, so callers must discard the session on false.
    return take("[session]\n") && string_entry("id", session.id) && string_entry("cwd", session.cwd) &&
           names_entry("agents", session.agents) && integer_entry("total_tokens_used", session.total_tokens_used) &&
           time_entry("created_at", session.created_at) && time_entry("updated_at", session.updated_at);
  }

  // Keys are tried in one fixed order. An absent optional key leaves the cursor where it was, so a
  // key out of place shows up as a mismatch at the next required entry, at the latest at
  // `created_at`.
  bool read_message(MessageEntry& message) {
    if (!string_entry("role", message.role)) return false;
    if (!optional_entry("agent_name", message.agent_name) || !optional_entry("addressee", message.addressee)) return false;
    if (!string_entry("content", message.content.edit())) return false;
    // An explicit empty list becomes an engaged optional holding an empty vector, which stays
    // distinct from a missing key.
    if (take("tool_calls = []\n")) message.tool_calls.emplace();
    if (!optional_entry("tool_call_id", message.tool_call_id)) return false;
    if (!optional_entry("tool_outcome", message.tool_outcome)) return false;
    // The key is looked for before emplace, since emplace would otherwise engage the optional for
    // a message that has no such key.
    if (starts("whisper_targets = ")) {
      if (!names_entry("whisper_targets", message.whisper_targets.emplace())) return false;
    }
    if (take("thinking_blocks = []\n")) message.thinking_blocks.emplace();
    if (!optional_entry("raw_content_blocks_json", message.raw_content_blocks_json)) return false;
    if (!time_entry("created_at", message.created_at)) return false;
    if (take("\n[messages.usage]\n")) {
      UsageEntry& usage = message.usage.emplace();
      if (!small_integer_entry("prompt_tokens", usage.prompt_tokens) ||
          !small_integer_entry("completion_tokens", usage.completion_tokens) ||
          !small_integer_entry("total_tokens", usage.total_tokens)) {
        return false;
      }
    }
    while (take("\n[[messages.tool_calls]]\n")) {
      // Only `tool_calls = []` can leave an engaged, empty vector here: after the first table the
      // vector has an element, so later tables pass this test.
      if (message.tool_calls && message.tool_calls->empty()) return false;  // a second definition
      if (!message.tool_calls) message.tool_calls.emplace();
      ToolCallEntry& call = message.tool_calls->emplace_back();
      if (!string_entry("id", call.id) || !string_entry("name", call.name) ||
          !string_entry("arguments", call.arguments) || !optional_entry("thought_signature", call.thought_signature)) {
        return false;
      }
    }
    while (take("\n[[messages.server_tool_uses]]\n")) {
      ServerToolUseEntry& use = message.server_tool_uses.emplace_back();
      if (!string_entry("name", use.name) || !optional_entry("query", use.query)) return false;
    }
    while (take("\n[[messages.thinking_blocks]]\n")) {
      // The same rule as for tool calls: an explicit empty list followed by block tables is
      // refused, while a second or third table finds a non-empty vector.
      if (message.thinking_blocks && message.thinking_blocks->empty()) return false;
      if (!message.thinking_blocks) message.thinking_blocks.emplace();
      // The tag line must come first and match in full, because it decides which keys follow.
      // Another tag or another quoting style gives up.
      if (take("block_type = \"thinking\"\n")) {
        ThinkingEntry block;
        if (!string_entry("text", block.text) || !string_entry("signature", block.signature)) return false;
        message.thinking_blocks->emplace_back(std::move(block));
      } else if (take("block_type = \"redacted_thinking\"\n")) {
        RedactedThinkingEntry block;
        if (!string_entry("data", block.data)) return false;
        message.thinking_blocks->emplace_back(std::move(block));
      } else {
        return false;
      }
    }
    return true;
  }

  // substr throws when its start lies past the end, so this relies on the cursor never exceeding
  // the text size. At the very end it compares against an empty view.
  bool starts(std::string_view prefix) const { return text_.substr(at_).starts_with(prefix); }

  // All or nothing: on a mismatch the cursor does not move, which lets callers try several
  // alternatives in a row.
  bool take(std::string_view prefix) {
    if (!starts(prefix)) return false;
    at_ += prefix.size();
    return true;
  }

  bool key(std::string_view name) {
    // Requiring " = " right after the name keeps a key from matching a longer one: `id` does not
    // match `id2 = `. The name is tested first, which also keeps the second substr within the
    // text.
    if (!starts(name) || !text_.substr(at_ + name.size()).starts_with(" = ")) return false;
    at_ += name.size() + 3;
    return true;
  }

  bool string_entry(std::string_view name, std::string& out) { return key(name) && string(out) && take("\n"); }

  bool optional_entry(std::string_view name, std::optional<std::string>& out) {
    // Absence counts as success with nothing consumed; false means the key was there but its value
    // did not fit the layout.
    if (!key(name)) return true;
    return string(out.emplace()) && take("\n");
  }

  bool integer_entry(std::string_view name, std::uint64_t& out) {
    if (!key(name)) return false;
    const std::size_t start = at_;
    while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
    const std::string_view digits = text_.substr(start, at_ - start);
    // Eighteen digits make at most 999999999999999999, which fits in 64 bits, so the sum below
    // cannot overflow; longer numbers go to the general reader. A lone `0` passes, but `007` does
    // not, as TOML forbids leading zeros.
    if (digits.empty() || digits.size() > 18 || (digits.size() > 1 && digits[0] == '0')) return false;
    out = 0;
    // For `120` the value goes 0, 1, 12, 120.
    for (const char c : digits) out = out * 10 + static_cast<std::uint64_t>(c - '0');
    return take("\n");
  }

  bool small_integer_entry(std::string_view name, std::uint32_t& out) {
    std::uint64_t value = 0;
    // 4294967295 is accepted and 4294967296 refused, so the cast below loses nothing.
    if (!integer_entry(name, value) || value > std::numeric_limits<std::uint32_t>::max()) return false;
    out = static_cast<std::uint32_t>(value);
    return true;
  }

  bool time_entry(std::string_view name, Timestamp& out) {
    std::string text;
    // Only the plain double-quoted form is taken. A triple quote would read as an empty body, and
    // the third quote would then fail the line feed test.
    if (!key(name) || !take("\"") || !basic_body(text) || !take("\n")) return false;
    auto time = parse_timestamp(text);
    if (!time) return false;
    out = *time;
    return true;
  }

  bool names_entry(std::string_view name, std::vector<std::string>& out) {
    if (!key(name)) return false;
    // The order of the three forms matters, as "[" is also a prefix of the other two: first the
    // empty list, then one name per line, then a single name inline.
    if (take("[]\n")) return true;
    if (take("[\n")) {
      while (take("    ")) {
        if (!string(out.emplace_back()) || !take(",\n")) return false;
      }
      // A list spread over lines must hold at least two names; a single one is expected as
      // `["a"]`. The size test counts what is in `out`, so `out` must come in empty.
      return out.size() >= 2 && take("]\n");
    }
    return take("[") && string(out.emplace_back()) && take("]\n");
  }

  bool string(std::string& out) {
    // Triple quotes are tried before single ones, otherwise `"""` would be read as an empty string
    // followed by a stray quote. A real empty string `""` before a line feed fails this test and
    // ends at once in basic_body. Both helpers append, so `out` must come in empty.
    if (take("\"\"\"")) return multi_line(out, '"');
    if (take("'''")) return multi_line(out, '\'');
    if (take("\"")) return basic_body(out);
    if (take("'")) {
      const std::size_t start = at_;
      for (; at_ < text_.size() && text_[at_] != '\''; ++at_) {
        // This also refuses a line feed, so an unclosed literal string cannot run on into the next
        // line.
        if (is_control(text_[at_])) return false;
      }
      if (at_ == text_.size()) return false;
      out.assign(text_.substr(start, at_ - start));
      ++at_;
      return true;
    }
    return false;
  }


  // Eight bytes at a time while none of them can be a stop (long texts are most of a session
  // file), byte by byte through a word that might hold one.
  void skip_plain(const std::array<bool, 256>& table, char quote) {
    // On return the cursor is on a stop byte or at the end of the text. With 20 plain bytes left,
    // two words are skipped, then the byte loop covers the last four and the end test returns. A
    // word flagged without holding a stop from the table is crossed bytewise, and the fast loop
    // resumes after it.
    for (;;) {
      while (at_ + 8 <= text_.size() && !may_stop(word_at(at_), quote)) at_ += 8;
      const std::size_t end = std::min(at_ + 8, text_.size());
      while (at_ < end && !table[static_cast<unsigned char>(text_[at_])]) ++at_;
      if (at_ < end || at_ == text_.size()) return;
    }
  }

  std::uint64_t word_at(std::size_t at) const {
    std::uint64_t word = 0;
    // memcpy because the position may have any alignment. The caller guarantees eight readable
    // bytes. Byte order is irrelevant, as may_stop asks only whether some byte matches, not which
    // one.
    std::memcpy(&word, text_.data() + at, sizeof word);
    return word;
  }

  // Whether any byte of the word is below 0x20, 0x7F, the quote or a backslash; exact for
  // "none", which is all the fast path needs.
  static bool may_stop(std::uint64_t word, char quote) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ull;
    constexpr std::uint64_t kHighs = 0x8080808080808080ull;
    const auto has_byte = [&](unsigned char value) {
      // The xor turns a matching byte into zero, and subtracting one then borrows into its high
      // bit: quote 0x22 gives 0x00, then 0xFF, and the mask keeps 0x80. `~x` drops bytes whose
      // high bit was already set.
      const std::uint64_t x = word ^ (kOnes * value);
      return ((x - kOnes) & ~x & kHighs) != 0;
    };
    // Tab and line feed count here as well: 0x09 minus 0x20 is 0xE9, whose high bit is set. So a
    // word with a tab takes the byte loop although the table lets it pass. Bytes from 0x80 up, as
    // in multi-byte UTF-8, are masked out by `~word` and stay on the fast path.
    const bool below_space = ((word - kOnes * 0x20) & ~word & kHighs) != 0;
    return below_space || has_byte(0x7F) || has_byte(static_cast<unsigned char>(quote)) || has_byte('\\');
  }

  // Raw control characters never come from the writer but tab and (in multi-line forms) line feed.
  static bool is_control(char ch) {
    // Where char is signed, bytes from 0x80 up would be negative and pass for control characters
    // without this cast.
    const auto c = static_cast<unsigned char>(ch);
    return (c < 0x20 && c != '\t') || c == 0x7F;
  }

  // After the opening quote, through the closing one.
  bool basic_body(std::string& out) {
    // `run` marks the first byte not yet copied. Plain text is appended in one piece at the next
    // escape or at the closing quote: for `a\tb"` that is `a`, then the tab from escape(), then
    // `b`.
    std::size_t run = at_;
    for (;;) {
      skip_plain(kBasicStops, '"');
      if (at_ == text_.size()) return false;
      const char c = text_[at_];
      if (c == '"') {
        out.append(text_.substr(run, at_ - run));
        ++at_;
        return true;
      }
      if (c == '\\') {
        out.append(text_.substr(run, at_ - run));
        if (!escape(out)) return false;
        // escape() has moved the cursor past the sequence, so the next run starts after it and the
        // raw backslash is never copied.
        run = at_;
        continue;
      }
      if (is_control(c)) return false;
      ++at_;
    }
  }

  // The escapes the writer uses; at the backslash.
  bool escape(std::string& out) {
    if (at_ + 1 >= text_.size()) return false;
    const char e = text_[at_ + 1];
    // Skips the backslash and the letter together; for `u` the cursor is then on the first of the
    // four hex digits.
    at_ += 2;
    switch (e) {
      case '"': out += '"'; return true;
      case '\\': out += '\\'; return true;
      case 'b': out += '\b'; return true;
      case 't': out += '\t'; return true;
      case 'f': out += '\f'; return true;
      case 'r': out += '\r'; return true;
      case 'n': out += '\n'; return true;
      case 'u': {
        if (at_ + 4 > text_.size() || text_[at_] != '0' || text_[at_ + 1] != '0') return false;
        int value = 0;
        for (std::size_t k = 2; k < 4; ++k) {
          const char h = text_[at_ + k];
          const int digit = h >= '0' && h <= '9' ? h - '0' : h >= 'A' && h <= 'F' ? h - 'A' + 10 : -1;
          if (digit < 0) return false;
          value = value * 16 + digit;
        }
        // From 0x80 up a character takes two or more bytes in UTF-8, so appending one char is
        // right only below that.
        if (value >= 0x80) return false;
        out += static_cast<char>(value);
        at_ += 4;
        return true;
      }
      default:
        return false;
    }
  }

  // After the opening delimiter: a line feed right after it is not part of the text, and one or
  // two quotes right before the closing delimiter are.
  bool multi_line(std::string& out, char quote) {
    take("\n");
    const auto& table = quote == '"' ? kMultiBasicStops : kMultiLiteralStops;
    std::size_t run = at_;
    for (;;) {
      skip_plain(table, quote);
      if (at_ == text_.size()) return false;
      const char c = text_[at_];
      if (c == quote) {
        std::size_t quotes = 0;
        while (at_ + quotes < text_.size() && text_[at_ + quotes] == quote) ++quotes;
        // One or two quotes are text. They are stepped over but stay inside the current run, so
        // the next append copies them.
        if (quotes < 3) {
          at_ += quotes;
          continue;
        }
        // Five is the most that can be valid: two quotes of text and three that close.
        if (quotes > 5) return false;
        // The last three quotes close and any before them are text. For a body `a` followed by
        // four quotes, the length is 1 + 4 - 3 = 2, which keeps `a` and one quote.
        out.append(text_.substr(run, at_ + quotes - 3 - run));
        at_ += quotes;
        return true;
      }
      // The literal form has no escapes, so its backslash falls through to the step below and
      // stays in the run.
      if (c == '\\' && quote == '"') {
        out.append(text_.substr(run, at_ - run));
        if (!escape(out)) return false;
        run = at_;
        continue;
      }
      if (c != '\n' && is_control(c)) return false;
      ++at_;
    }
  }

  // A view, not a copy: the text must outlive the reader. Strings in the results are copies, so
  // they may outlive both.
  std::string_view text_;
  // Neither a failure nor a finished walk rewinds it, so each reader is good for one call of
  // read(), outline() or head().
  std::size_t at_ = 0;
};

}  // namespace

// Found by argument-dependent lookup from the generic reader.
const toml::RecordReader<UsageEntry>& toml_reader(std::type_identity<UsageEntry>) {
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid; the language makes this initialization thread-safe. The other tables work the same way.
  static const auto reader = toml::RecordReader<UsageEntry>("UsageEntry")
      .field("prompt_tokens", &UsageEntry::prompt_tokens)
      .field("completion_tokens", &UsageEntry::completion_tokens)
      .field("total_tokens", &UsageEntry::total_tokens);
  return reader;
}

const toml::RecordReader<ToolCallEntry>& toml_reader(std::type_identity<ToolCallEntry>) {
  static const auto reader = toml::RecordReader<ToolCallEntry>("ToolCallEntry")
      .field("id", &ToolCallEntry::id)
      .field("name", &ToolCallEntry::name)
      .field("arguments", &ToolCallEntry::arguments)
      .field("thought_signature", &ToolCallEntry::thought_signature);
  return reader;
}

const toml::RecordReader<ServerToolUseEntry>& toml_reader(std::type_identity<ServerToolUseEntry>) {
  static const auto reader = toml::RecordReader<ServerToolUseEntry>("ServerToolUseEntry")
      .field("name", &ServerToolUseEntry::name)
      .field("query", &ServerToolUseEntry::query);
  return reader;
}

// The block's variant is named by its `block_type` key.
const toml::TaggedReader<ThinkingBlockEntry>& toml_reader(std::type_identity<ThinkingBlockEntry>) {
  // The tag values and their keys have to agree with the block_type lines that read_message
  // accepts.
  static const auto reader = toml::TaggedReader<ThinkingBlockEntry>("ThinkingBlockEntry", "block_type")
      .variant("thinking", toml::RecordReader<ThinkingEntry>::variant("ThinkingBlockEntry", "Thinking")
                               .field("text", &ThinkingEntry::text)
                               .field("signature", &ThinkingEntry::signature))
      .variant("redacted_thinking",
               toml::RecordReader<RedactedThinkingEntry>::variant("ThinkingBlockEntry", "RedactedThinking")
                   .field("data", &RedactedThinkingEntry::data));
  return reader;
}

const toml::RecordReader<MessageEntry>& toml_reader(std::type_identity<MessageEntry>) {
  using toml::defaulted;
  // These keys mirror read_message. A key known only here still loads, but each file that uses it
  // takes the slower general path.
  static const auto reader = toml::RecordReader<MessageEntry>("MessageEntry")
      .field("role", &MessageEntry::role)
      .field("agent_name", &MessageEntry::agent_name)
      .field("addressee", &MessageEntry::addressee)
      .field("content", &MessageEntry::content)
      .field("usage", &MessageEntry::usage, defaulted)
      .field("tool_calls", &MessageEntry::tool_calls)
      .field("tool_call_id", &MessageEntry::tool_call_id)
      .field("tool_outcome", &MessageEntry::tool_outcome)
      .field("server_tool_uses", &MessageEntry::server_tool_uses, defaulted)
      .field("whisper_targets", &MessageEntry::whisper_targets, defaulted)
      .field("thinking_blocks", &MessageEntry::thinking_blocks, defaulted)
      .field("raw_content_blocks_json", &MessageEntry::raw_content_blocks_json, defaulted)
      .field("created_at", &MessageEntry::created_at, read_timestamp);
  return reader;
}

const toml::RecordReader<SessionMeta>& toml_reader(std::type_identity<SessionMeta>) {
  static const auto reader = toml::RecordReader<SessionMeta>("SessionMeta")
      .field("id", &SessionMeta::id)
      .field("cwd", &SessionMeta::cwd)
      .field("agents", &SessionMeta::agents)
      .field("total_tokens_used", &SessionMeta::total_tokens_used, toml::defaulted)
      .field("created_at", &SessionMeta::created_at, read_timestamp)
      .field("updated_at", &SessionMeta::updated_at, read_timestamp);
  return reader;
}

const toml::RecordReader<SessionFile>& toml_reader(std::type_identity<SessionFile>) {
  static const auto reader = toml::RecordReader<SessionFile>("SessionFile")
      .field("session", &SessionFile::session)
      .field("messages", &SessionFile::messages, toml::defaulted);
  return reader;
}

namespace {

// The layout reader only reads valid UTF-8, and is not tried twice.
std::expected<SessionFile, PersistenceError> parse_text(std::string text, bool try_layout) {
  if (try_layout) {
    // The layout reader views `text`, so it must be finished before the text is moved into the
    // general reader below.
    if (auto file = LayoutReader(text).read()) return std::move(*file);
  }
  auto file = toml::parse_and_read<SessionFile>(std::move(text), toml::ReadOptions{.key_order = toml::KeyOrder::sorted});
  if (!file) return std::unexpected(PersistenceError::toml(std::move(file.error())));
  return std::move(*file);
}

}  // namespace

[[nodiscard]] std::expected<SessionFile, PersistenceError> parse_session_text(std::string text) {
  // Checked in its own statement because the order in which arguments are evaluated is not fixed:
  // inside the call, the check could see a string already moved from. Invalid text skips the
  // layout reader and goes straight to the general one.
  const bool valid = platform::text::is_valid_utf8(text);
  return parse_text(std::move(text), valid);
}

namespace {

[[nodiscard]] std::expected<std::string, PersistenceError> utf8_checked(std::string bytes) {
  if (!platform::text::is_valid_utf8(bytes)) return std::unexpected(PersistenceError::io("stream did not contain valid UTF-8"));
  return bytes;
}

// A file this large is no session this program wrote; it is refused before it is read.
[[nodiscard]] std::expected<std::string, PersistenceError> read_session_bytes(const std::filesystem::path& path) {
  auto read = platform::fs::read_file_bounded(path, kMaxSessionFileBytes, platform::fs::OverLimit::Refuse);
  if (!read) return std::unexpected(PersistenceError::from_fs(read.error()));
  // Invalid UTF-8 in a file therefore ends as an io error here, before any parsing, unlike in
  // parse_session_text.
  return utf8_checked(std::move(read->bytes));
}

}  // namespace

// Has to give the same result as LayoutReader::outline(): the content of the first message whose
// role is exactly "user", and a count of all messages.
SessionOutline outline_of(const SessionFile& file) {
  SessionOutline outline{.session = file.session, .first_user_content = std::nullopt, .message_count = file.messages.size()};
  const auto first_user = std::find_if(file.messages.begin(), file.messages.end(),
                                       [](const MessageEntry& message) { return message.role == "user"; });
  if (first_user != file.messages.end()) outline.first_user_content = first_user->content.str();
  return outline;
}

[[nodiscard]] std::expected<SessionFile, PersistenceError> load_session_file(const std::filesystem::path& path) {
  auto bytes = read_session_bytes(path);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  // The bytes passed the UTF-8 check in read_session_bytes, so the layout reader may be tried.
  return parse_text(std::move(*bytes), true);
}

namespace {

constexpr std::size_t kFirstHeadBytes = 16 * 1024;

std::expected<SessionOutline, PersistenceError> outline_from_text(std::string bytes) {
  if (auto outline = LayoutReader(bytes).outline()) return std::move(*outline);
  // outline() makes the same walk as read(), so a text it refused would be refused again; `false`
  // skips that second attempt. The bytes must already be checked for UTF-8.
  auto file = parse_text(std::move(bytes), false);
  if (!file) return std::unexpected(std::move(file.error()));
  return outline_of(*file);
}

}  // namespace

// Gives nothing whenever the note and the text do not fit together or the head is too short. That
// is no error: the caller reads more or parses the file in full.
std::optional<SessionOutline> outline_from_head(const platform::fs::FileHead& head) {
  if (!head.note) return std::nullopt;
  const auto count = message_count_in_note(*head.note);
  if (!count) return std::nullopt;
  LayoutReader reader(head.bytes);
  auto outline = reader.head(head.whole);
  if (!outline || outline->message_count > *count) return std::nullopt;
  // Only the consumed part is checked, because a partial head may be cut in the middle of a
  // character further on.
  if (!platform::text::is_valid_utf8(std::string_view(head.bytes).substr(0, reader.position()))) return std::nullopt;
  // With no user message the walk covered the whole file, so its count must equal the note's; a
  // difference means the note does not describe this text.
  if (!outline->first_user_content && outline->message_count != *count) return std::nullopt;
  // The walk stopped at the first user message, so its own count may be too small. If that was
  // message 2 and the note says 40, 2 becomes 40; a note saying 1 was refused above.
  outline->message_count = *count;
  return outline;
}

[[nodiscard]] std::expected<SessionOutline, PersistenceError> load_session_outline(const std::filesystem::path& path) {
  // A saved file's note gives its count; the head then needs only its first user message, read
  // in steps for a long one.
  for (std::size_t head_bytes = kFirstHeadBytes;; head_bytes *= 4) {
    // Each pass starts again from the beginning of the file with four times the size: 16 KiB, 64
    // KiB, 256 KiB and so on.
    auto head = platform::fs::read_file_head(path, head_bytes, kMaxSessionFileBytes, kSessionNoteName);
    if (!head) return std::unexpected(PersistenceError::from_fs(head.error()));
    if (auto outline = outline_from_head(*head)) return std::move(*outline);
    // The head already holds the entire file, so it is parsed from memory without another read,
    // and any error found is final.
    if (head->whole) {
      auto bytes = utf8_checked(std::move(head->bytes));
      if (!bytes) return std::unexpected(std::move(bytes.error()));
      return outline_from_text(std::move(*bytes));
    }
    // Without a note outline_from_head can never succeed, so larger heads would be wasted and the
    // whole file is read instead.
    if (!head->note) break;
  }
  auto bytes = read_session_bytes(path);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return outline_from_text(std::move(*bytes));
}

}  // namespace zarn::core::persistence
