// The highlighting plugin: KSyntaxHighlighting's built-in definitions behind the C interface of
// tui/render/highlight_abi.hpp, coloured with our own "base16-ocean.dark" table. It is a
// separate shared object so that Qt is mapped only once something is highlighted.

#include <KSyntaxHighlighting/AbstractHighlighter>
#include <KSyntaxHighlighting/Definition>
#include <KSyntaxHighlighting/Format>
#include <KSyntaxHighlighting/Repository>
#include <KSyntaxHighlighting/State>
#include <KSyntaxHighlighting/Theme>
#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tui/render/highlight_abi.hpp"

namespace {

namespace ksh = KSyntaxHighlighting;
using Style = ksh::Theme::TextStyle;

struct Rgb {
  std::uint8_t red, green, blue;
};

constexpr Rgb hex(std::uint32_t value) {
  return {static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 8),
          static_cast<std::uint8_t>(value)};
}

// base16-ocean
constexpr Rgb base03 = hex(0x65737e);
constexpr Rgb base05 = hex(0xc0c5ce);
constexpr Rgb base08 = hex(0xbf616a);
constexpr Rgb base09 = hex(0xd08770);
constexpr Rgb base0A = hex(0xebcb8b);
constexpr Rgb base0B = hex(0xa3be8c);
constexpr Rgb base0C = hex(0x96b5b4);
constexpr Rgb base0D = hex(0x8fa1b3);
constexpr Rgb base0E = hex(0xb48ead);
constexpr Rgb base0F = hex(0xab7967);

struct ThemeEntry {
  Style style;
  Rgb color;
  std::uint8_t flags;
};

constexpr std::uint8_t kBold = ZARN_HIGHLIGHT_BOLD;
constexpr std::uint8_t kItalic = ZARN_HIGHLIGHT_ITALIC;
constexpr std::uint8_t kUnderline = ZARN_HIGHLIGHT_UNDERLINE;

// The theme: each default text style of the highlighter in base16-ocean's colours.
constexpr ThemeEntry kTheme[] = {
    {Style::Normal, base05, 0},
    {Style::Keyword, base0E, 0},
    {Style::Function, base0D, 0},
    {Style::Variable, base08, 0},
    {Style::ControlFlow, base0E, 0},
    {Style::Operator, base05, 0},
    {Style::BuiltIn, base0C, 0},
    {Style::Extension, base0D, 0},
    {Style::Preprocessor, base0E, 0},
    {Style::Attribute, base0A, 0},
    {Style::Char, base0B, 0},
    {Style::SpecialChar, base0C, 0},
    {Style::String, base0B, 0},
    {Style::VerbatimString, base0B, 0},
    {Style::SpecialString, base0C, 0},
    {Style::Import, base0E, 0},
    {Style::DataType, base0A, 0},
    {Style::DecVal, base09, 0},
    {Style::BaseN, base09, 0},
    {Style::Float, base09, 0},
    {Style::Constant, base09, 0},
    {Style::Comment, base03, 0},
    {Style::Documentation, base03, kItalic},
    {Style::Annotation, base0F, 0},
    {Style::CommentVar, base0E, kItalic},
    {Style::RegionMarker, base0D, 0},
    {Style::Information, base0A, 0},
    {Style::Warning, base08, kBold},
    {Style::Alert, base0A, kBold},
    {Style::Error, base08, kUnderline},
    {Style::Others, base0C, 0},
};
constexpr std::size_t kStyleCount = static_cast<std::size_t>(Style::Others) + 1;
static_assert(std::size(kTheme) == kStyleCount, "every default text style has a theme entry");

constexpr std::array<ThemeEntry, kStyleCount> indexed_theme() {
  std::array<ThemeEntry, kStyleCount> table{};
  for (const ThemeEntry& entry : kTheme) table[static_cast<std::size_t>(entry.style)] = entry;
  return table;
}
constexpr std::array<ThemeEntry, kStyleCount> kThemeByStyle = indexed_theme();

ZarnHighlightPiece piece_of(const ThemeEntry& entry, std::uint8_t flags) {
  return ZarnHighlightPiece{0, 0, entry.color.red, entry.color.green, entry.color.blue, flags};
}

ZarnHighlightPiece normal_piece() {
  const ThemeEntry& entry = kThemeByStyle[static_cast<std::size_t>(Style::Normal)];
  return piece_of(entry, entry.flags);
}

ZarnHighlightPiece themed_piece(const ksh::Format& format) {
  std::size_t index = static_cast<std::size_t>(format.textStyle());
  const ThemeEntry& entry = kThemeByStyle[index < kStyleCount ? index : 0];
  // A definition may switch font attributes for one of its items (Markdown's emphasis); its
  // colours are tuned for other palettes and are not taken.
  std::uint8_t flags = entry.flags;
  // One for all calls: made at each, its shared data's count is written by every thread.
  static const ksh::Theme none;
  auto set = [&flags](std::uint8_t bit, bool on) {
    flags = on ? static_cast<std::uint8_t>(flags | bit) : static_cast<std::uint8_t>(flags & ~bit);
  };
  if (format.hasBoldOverride()) set(kBold, format.isBold(none));
  if (format.hasItalicOverride()) set(kItalic, format.isItalic(none));
  if (format.hasUnderlineOverride()) set(kUnderline, format.isUnderline(none));
  return piece_of(entry, flags);
}

ZarnHighlightLogFn g_log = nullptr;
void* g_log_context = nullptr;

void qt_message(QtMsgType type, const QMessageLogContext&, const QString& message) {
  if (g_log == nullptr) return;
  int level = ZARN_HIGHLIGHT_LOG_DEBUG;
  switch (type) {
    case QtDebugMsg: level = ZARN_HIGHLIGHT_LOG_DEBUG; break;
    case QtInfoMsg: level = ZARN_HIGHLIGHT_LOG_INFO; break;
    case QtWarningMsg: level = ZARN_HIGHLIGHT_LOG_WARN; break;
    case QtCriticalMsg:
    case QtFatalMsg: level = ZARN_HIGHLIGHT_LOG_ERROR; break;
  }
  QByteArray text = message.toUtf8();
  g_log(g_log_context, level, text.constData(), static_cast<std::size_t>(text.size()));
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

struct Entry {
  ksh::Definition definition;
  std::string name;
  std::string lowered_name;
  std::vector<std::string> lowered_extensions;
};

struct Library {
  ksh::Repository repository;
  // In load order: where several definitions match a token, the last one wins.
  std::vector<Entry> entries;

  Library() {
    QVector<ksh::Definition> definitions = repository.definitions();
    std::vector<ksh::Definition> visible;
    for (const ksh::Definition& definition : definitions) {
      // Hidden definitions are building blocks of others (e.g. "GCCExtensions"), not languages.
      if (definition.isValid() && !definition.isHidden()) visible.push_back(definition);
    }
    // The library's own preference among definitions sharing an extension is its priority, so
    // the highest one is loaded last.
    std::stable_sort(visible.begin(), visible.end(), [](const ksh::Definition& a, const ksh::Definition& b) {
      return a.priority() < b.priority();
    });
    for (const ksh::Definition& definition : visible) {
      Entry entry{definition, definition.name().toStdString(), {}, {}};
      entry.lowered_name = ascii_lowered(entry.name);
      for (const QString& pattern : definition.extensions()) {
        std::string text = pattern.toStdString();
        // Patterns read "*.rs"; the extension is what follows "*.". Whole file names
        // ("Makefile") stay as they are.
        if (text.starts_with("*.")) text.erase(0, 2);
        entry.lowered_extensions.push_back(ascii_lowered(text));
      }
      entries.push_back(std::move(entry));
    }
  }

  int32_t find(std::string_view token, int mode) const {
    std::string wanted = ascii_lowered(token);
    for (std::size_t i = entries.size(); i-- > 0;) {
      const auto& extensions = entries[i].lowered_extensions;
      if (std::find(extensions.begin(), extensions.end(), wanted) != extensions.end()) {
        return static_cast<int32_t>(i);
      }
    }
    if (mode == ZARN_HIGHLIGHT_FIND_EXTENSION) return -1;
    for (std::size_t i = entries.size(); i-- > 0;) {
      if (entries[i].lowered_name == wanted) return static_cast<int32_t>(i);
    }
    return -1;
  }

  const Entry* entry(int32_t id) const {
    if (id < 0 || static_cast<std::size_t>(id) >= entries.size()) return nullptr;
    return &entries[static_cast<std::size_t>(id)];
  }
};

std::once_flag g_open_once;
// The definitions of the thread that opened the plugin; its ids are every thread's.
Library* g_library = nullptr;

// A repository and its definitions are not thread-safe, so every thread that highlights loads
// its own. The ids are indices into the same list of the same files in each. Never freed: Qt's
// own globals may be gone by the time a thread-local destructor would run.
const Library* thread_library() {
  if (g_library == nullptr) return nullptr;
  thread_local const Library* library = nullptr;
  thread_local bool tried = false;
  if (!std::exchange(tried, true)) {
    try {
      auto* own = new Library();
      if (own->entries.size() == g_library->entries.size()) {
        library = own;
      } else {
        delete own;
      }
    } catch (...) {
      library = nullptr;
    }
  }
  return library;
}

// UTF-8 decoded into UTF-16 with, for every UTF-16 unit, the byte offset it starts at.
struct DecodedLine {
  QString text;
  std::vector<uint32_t> byte_at;  // one more entry than units: the end
};

void decode_utf8(std::string_view bytes, DecodedLine& out) {
  out.text.clear();
  out.text.reserve(static_cast<int>(bytes.size()));
  out.byte_at.clear();
  out.byte_at.reserve(bytes.size() + 1);
  auto unit = [&](char16_t value, std::size_t at) {
    out.text.append(QChar(value));
    out.byte_at.push_back(static_cast<uint32_t>(at));
  };
  std::size_t i = 0;
  while (i < bytes.size()) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    unsigned char lead = byte(i);
    std::size_t length = 0;
    char32_t code = 0;
    char32_t minimum = 0;
    if (lead < 0x80) {
      length = 1, code = lead;
    } else if (lead >= 0xC2 && lead < 0xE0) {
      length = 2, code = lead & 0x1F, minimum = 0x80;
    } else if (lead >= 0xE0 && lead < 0xF0) {
      length = 3, code = lead & 0x0F, minimum = 0x800;
    } else if (lead >= 0xF0 && lead < 0xF5) {
      length = 4, code = lead & 0x07, minimum = 0x10000;
    }
    bool valid = length > 0 && i + length <= bytes.size();
    for (std::size_t k = 1; valid && k < length; ++k) {
      if ((byte(i + k) & 0xC0) != 0x80) {
        valid = false;
      } else {
        code = (code << 6) | (byte(i + k) & 0x3F);
      }
    }
    if (valid && (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code < 0xE000))) valid = false;
    if (!valid) {
      unit(u'\uFFFD', i);
      i += 1;
      continue;
    }
    if (code >= 0x10000) {
      char32_t v = code - 0x10000;
      unit(static_cast<char16_t>(0xD800 + (v >> 10)), i);
      unit(static_cast<char16_t>(0xDC00 + (v & 0x3FF)), i);
    } else {
      unit(static_cast<char16_t>(code), i);
    }
    i += length;
  }
  out.byte_at.push_back(static_cast<uint32_t>(bytes.size()));
}

class LineHighlighter final : public ksh::AbstractHighlighter {
 public:
  explicit LineHighlighter(const ksh::Definition& definition) { setDefinition(definition); }
  // Only the line-to-line state is carried over; the rest is scratch space of one line.
  LineHighlighter(const LineHighlighter& other) : ksh::AbstractHighlighter() {
    setDefinition(other.definition());
    state_ = other.state_;
  }
  LineHighlighter& operator=(const LineHighlighter&) = delete;

  // Pieces of the line in UTF-8 bytes, contiguous: text the definition leaves unformatted is
  // Normal.
  const std::vector<ZarnHighlightPiece>& highlight(std::string_view bytes) {
    decode_utf8(bytes, line_);
    units_.clear();
    state_ = highlightLine(QStringView(line_.text), state_);
    pieces_.clear();
    int at = 0;
    const int total = static_cast<int>(line_.text.size());
    for (const UnitPiece& piece : units_) {
      int start = std::clamp(piece.offset, at, total);
      int end = std::clamp(piece.offset + piece.length, start, total);
      if (start > at) push(at, start, normal_piece());
      if (end > start) push(start, end, piece.themed);
      at = std::max(at, end);
    }
    if (at < total) push(at, total, normal_piece());
    return pieces_;
  }

 protected:
  void applyFormat(int offset, int length, const ksh::Format& format) override {
    units_.push_back({offset, length, themed_piece(format)});
  }

 private:
  struct UnitPiece {
    int offset;
    int length;
    ZarnHighlightPiece themed;
  };

  void push(int start, int end, ZarnHighlightPiece piece) {
    uint32_t from = line_.byte_at[static_cast<std::size_t>(start)];
    uint32_t to = line_.byte_at[static_cast<std::size_t>(end)];
    // Both halves of a surrogate pair start at the same byte; a split pair lands on the whole
    // character.
    if (to <= from) return;
    if (!pieces_.empty()) {
      ZarnHighlightPiece& last = pieces_.back();
      if (last.offset + last.length == from && last.red == piece.red && last.green == piece.green &&
          last.blue == piece.blue && last.flags == piece.flags) {
        last.length += to - from;
        return;
      }
    }
    piece.offset = from;
    piece.length = to - from;
    pieces_.push_back(piece);
  }

  ksh::State state_;
  DecodedLine line_;
  std::vector<UnitPiece> units_;
  std::vector<ZarnHighlightPiece> pieces_;
};

// The definitions the opening made go to the first thread that highlights, which need not be
// the one that opened the plugin (it may be opened ahead, on a thread of its own); every other
// thread loads its own. Handing them over is safe: no thread has used them since they were made.
std::atomic<bool> g_library_claimed{false};

const Library* library_here() {
  thread_local const Library* library = [] {
    bool unclaimed = false;
    return g_library_claimed.compare_exchange_strong(unclaimed, true) ? g_library : thread_library();
  }();
  return library;
}

int plugin_open(ZarnHighlightLogFn log, void* log_context) {
  try {
    std::call_once(g_open_once, [&] {
      g_log = log;
      g_log_context = log_context;
      // Before the repository exists, so that none of its messages reaches the terminal.
      qInstallMessageHandler(qt_message);
      g_library = new Library();
    });
  } catch (...) {
    return 1;
  }
  return g_library != nullptr && !g_library->entries.empty() ? 0 : 1;
}

int32_t plugin_find_syntax(const char* token, std::size_t length, int mode) {
  if (g_library == nullptr || token == nullptr) return -1;
  try {
    return g_library->find(std::string_view(token, length), mode);
  } catch (...) {
    return -1;
  }
}

const char* plugin_syntax_name(int32_t syntax) {
  const Entry* entry = g_library != nullptr ? g_library->entry(syntax) : nullptr;
  return entry != nullptr ? entry->name.c_str() : nullptr;
}

}  // namespace

struct ZarnHighlightState {
  explicit ZarnHighlightState(const KSyntaxHighlighting::Definition& definition) : highlighter(definition) {}
  LineHighlighter highlighter;
};

namespace {

ZarnHighlightState* plugin_state_new(int32_t syntax) {
  const Library* library = library_here();
  const Entry* entry = library != nullptr ? library->entry(syntax) : nullptr;
  if (entry == nullptr) return nullptr;
  try {
    return new ZarnHighlightState(entry->definition);
  } catch (...) {
    return nullptr;
  }
}

int plugin_state_line(ZarnHighlightState* state, const char* text, std::size_t length,
                      ZarnHighlightPiecesFn sink, void* sink_context) {
  if (state == nullptr || sink == nullptr || (text == nullptr && length > 0)) return 1;
  if (length > UINT32_MAX) return 1;
  try {
    const auto& pieces = state->highlighter.highlight(std::string_view(text == nullptr ? "" : text, length));
    sink(sink_context, pieces.data(), pieces.size());
    return 0;
  } catch (...) {
    return 1;
  }
}

void plugin_state_free(ZarnHighlightState* state) { delete state; }

ZarnHighlightState* plugin_state_clone(const ZarnHighlightState* state) {
  if (state == nullptr) return nullptr;
  try {
    return new ZarnHighlightState(*state);
  } catch (...) {
    return nullptr;
  }
}

constexpr ZarnHighlightApi kApi = {
    ZARN_HIGHLIGHT_ABI_VERSION, "base16-ocean.dark", plugin_open,      plugin_find_syntax,
    plugin_syntax_name,         plugin_state_new,    plugin_state_line, plugin_state_free,
    plugin_state_clone,
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const ZarnHighlightApi* zarn_highlight_api(void) {
  return &kApi;
}
