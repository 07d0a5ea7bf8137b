#include "tui/render/highlight.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>

#include "platform/log/log.hpp"
#include "tui/render/highlight_abi.hpp"

namespace zarn::tui::render {

namespace {

constexpr std::string_view kLogTarget = "zarn::render::highlight";

void log_from_plugin(void*, int level, const char* message, std::size_t length) {
  namespace log = platform::log;
  std::string_view text(message == nullptr ? "" : message, message == nullptr ? 0 : length);
  log::Level mapped = log::Level::Debug;
  switch (level) {
    case ZARN_HIGHLIGHT_LOG_INFO: mapped = log::Level::Info; break;
    case ZARN_HIGHLIGHT_LOG_WARN: mapped = log::Level::Warn; break;
    case ZARN_HIGHLIGHT_LOG_ERROR: mapped = log::Level::Error; break;
    default: break;
  }
  log::emit(mapped, kLogTarget, "highlighter message", {{"text", text}});
}

// The state of one highlighted text; freed with it.
class StateGuard {
 public:
  StateGuard(const ZarnHighlightApi* api, ZarnHighlightState* state) : api_(api), state_(state) {}
  ~StateGuard() {
    if (state_ != nullptr) api_->state_free(state_);
  }
  StateGuard(const StateGuard&) = delete;
  StateGuard& operator=(const StateGuard&) = delete;
  ZarnHighlightState* get() const { return state_; }

 private:
  const ZarnHighlightApi* api_;
  ZarnHighlightState* state_;
};

using Pieces = std::vector<ZarnHighlightPiece>;

void collect_pieces(void* context, const ZarnHighlightPiece* pieces, std::size_t count) {
  auto* out = static_cast<Pieces*>(context);
  out->assign(pieces, pieces + count);
}

TextStyle piece_style(const ZarnHighlightPiece& piece, Modifiers kept) {
  Modifiers modifiers;
  if ((piece.flags & ZARN_HIGHLIGHT_BOLD) != 0) modifiers |= Modifiers::BOLD;
  if ((piece.flags & ZARN_HIGHLIGHT_ITALIC) != 0) modifiers |= Modifiers::ITALIC;
  if ((piece.flags & ZARN_HIGHLIGHT_UNDERLINE) != 0) modifiers |= Modifiers::UNDERLINED;
  TextStyle style;
  style.fg = TermColor::rgb(piece.red, piece.green, piece.blue);
  style.add_modifier = modifiers & kept;
  return style;
}

// Opening the plugin and each instance's resume state. The definitions need no lock: the
// plugin gives every thread its own.
std::mutex g_plugin_calls;

bool too_large(std::string_view text) {
  return text.size() > MAX_HIGHLIGHT_BYTES || count_highlight_lines(text) > MAX_HIGHLIGHT_LINES;
}

// The code block highlighted last, as far as its complete lines go. A block that grows line by
// line, as one does while an answer streams, is highlighted on from there instead of from its
// start; what comes out is the same, as the highlighter reads a text line after line.
struct BlockResume {
  std::thread::id owner;  // states are used only on the thread that made them
  std::int32_t syntax = -1;
  std::string complete;  // those lines, each ended by "\n"
  std::vector<StyledLine> lines;
  ZarnHighlightState* state = nullptr;  // where they left the highlighter
};

StyledLine highlight_line(const ZarnHighlightApi* table, ZarnHighlightState* state, std::string_view line) {
  static const Modifiers all = Modifiers::BOLD | Modifiers::ITALIC | Modifiers::UNDERLINED;
  if (line.ends_with('\r')) line.remove_suffix(1);
  Pieces pieces;
  StyledLine out;
  if (table->state_line(state, line.data(), line.size(), collect_pieces, &pieces) != 0) return out;
  for (const ZarnHighlightPiece& piece : pieces) {
    if (piece.offset > line.size() || piece.length > line.size() - piece.offset) return {};
    out.push(std::string(line.substr(piece.offset, piece.length)), piece_style(piece, all));
  }
  return out;
}

// A whole block from a fresh state on the calling thread; the same lines highlight_code_block
// gives for it.
HighlightedCode highlight_whole_block(const ZarnHighlightApi* table, std::int32_t syntax, std::string_view code) {
  if (code.empty()) return std::vector<StyledLine>{};
  StateGuard state(table, table->state_new(syntax));
  if (state.get() == nullptr) return std::nullopt;
  std::vector<StyledLine> lines;
  for (std::size_t start = 0;;) {
    const std::size_t newline = code.find('\n', start);
    lines.push_back(highlight_line(table, state.get(), code.substr(start, newline - start)));
    if (newline == std::string_view::npos) break;
    start = newline + 1;
  }
  return lines;
}

// Fewer code lines than this (a few milliseconds of work) are highlighted on the caller's thread
// alone: quicker than waking other threads, and an answer of a few blocks does not make them, each
// of which loads definitions of its own (tens of milliseconds of CPU).
constexpr std::size_t kLinesWorthThreads = 512;

// Threads that share out the blocks of one request with the caller. Made on the first request
// that needs them and kept, with the definitions each loaded, for the life of the process. Each
// first runs `warm_up`, which loads its definitions (tens of milliseconds), and only then takes
// blocks: until then the caller's thread takes them, so no request waits for a load.
class HighlightThreads {
 public:
  HighlightThreads(unsigned count, const std::function<void()>& warm_up) {
    for (unsigned i = 0; i < count; ++i) {
      std::thread([this, warm_up] {
        try {
          warm_up();
        } catch (...) {
          // Out of memory: the blocks this thread takes then stay plain.
        }
        serve();
      }).detach();
    }
  }

  // job(i) for every i < count, spread over these threads and the caller's; returns once every
  // call has returned. A job must not throw.
  void run(std::size_t count, const std::function<void(std::size_t)>& job) {
    const std::lock_guard one_request(request_);
    std::unique_lock lock(mutex_);
    job_ = &job;
    count_ = count;
    next_ = 0;
    unfinished_ = count;
    work_ready_.notify_all();
    while (next_ < count_) do_next(lock);
    work_done_.wait(lock, [this] { return unfinished_ == 0; });
    job_ = nullptr;
    count_ = next_ = 0;
  }

 private:
  void serve() {
    std::unique_lock lock(mutex_);
    while (true) {
      work_ready_.wait(lock, [this] { return next_ < count_; });
      do_next(lock);
    }
  }

  void do_next(std::unique_lock<std::mutex>& lock) {
    const std::size_t index = next_++;
    const std::function<void(std::size_t)>& job = *job_;
    lock.unlock();
    job(index);
    lock.lock();
    if (--unfinished_ == 0) work_done_.notify_all();
  }

  std::mutex request_;
  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable work_done_;
  const std::function<void(std::size_t)>* job_ = nullptr;
  std::size_t count_ = 0;
  std::size_t next_ = 0;
  std::size_t unfinished_ = 0;
};

// Made by the first call, whose caller's thread warms up first: the first thread to highlight
// keeps the definitions the plugin was opened with, and the caller takes part in every request.
// A thread warms up by loading its definitions, making a state of one common syntax (none when
// it is unknown; the first block then loads them).
HighlightThreads& highlight_threads(const ZarnHighlightApi* table) {
  // Never destroyed: its threads wait for work until the process ends.
  static HighlightThreads* threads = [table] {
    const std::int32_t syntax = table->find_syntax("cpp", 3, ZARN_HIGHLIGHT_FIND_EXTENSION_OR_NAME);
    const std::function<void()> warm_up = [table, syntax] {
      if (syntax >= 0) table->state_free(table->state_new(syntax));
    };
    try {
      warm_up();
    } catch (...) {
      // Out of memory: the caller's blocks stay plain.
    }
    return new HighlightThreads(std::clamp(std::thread::hardware_concurrency(), 1u, 8u) - 1, warm_up);
  }();
  return *threads;
}

// highlight_whole_block, or nothing to show the block plainly: for an unknown language or when
// memory runs out.
HighlightedCode highlight_whole_block_or_plain(const ZarnHighlightApi* table, std::int32_t syntax,
                                               std::string_view code) noexcept {
  if (syntax < 0) return std::nullopt;
  try {
    return highlight_whole_block(table, syntax, code);
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace

struct Highlighter::Impl {
  std::string path;
  mutable std::once_flag once;
  mutable const ZarnHighlightApi* api = nullptr;
  mutable bool attempted = false;
  mutable BlockResume resume;

  ~Impl() {
    if (resume.state != nullptr) api->state_free(resume.state);
  }

  // `resume`, kept when `code` goes on from its lines, else started afresh; its state is null
  // when the plugin could not make one.
  BlockResume& resume_for(const ZarnHighlightApi* table, std::int32_t syntax, std::string_view code) const {
    const std::thread::id here = std::this_thread::get_id();
    if (resume.state != nullptr && resume.owner == here && resume.syntax == syntax && code.starts_with(resume.complete)) {
      return resume;
    }
    if (resume.state != nullptr) table->state_free(resume.state);
    resume = BlockResume{here, syntax, {}, {}, table->state_new(syntax)};
    return resume;
  }

  // The opened plugin, or null when it is missing or unusable.
  const ZarnHighlightApi* plugin() const {
    std::call_once(once, [this] {
      attempted = true;
      api = open_plugin();
    });
    return api;
  }

  const ZarnHighlightApi* open_plugin() const {
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char* reason = dlerror();
      platform::log::info(kLogTarget, "highlighting plugin not loaded; code stays plain",
                          {{"path", path}, {"reason", reason == nullptr ? "" : reason}});
      return nullptr;
    }
    auto entry = reinterpret_cast<ZarnHighlightApiFn>(dlsym(handle, ZARN_HIGHLIGHT_ENTRY));
    const ZarnHighlightApi* table = entry != nullptr ? entry() : nullptr;
    if (table == nullptr || table->abi_version != ZARN_HIGHLIGHT_ABI_VERSION) {
      platform::log::warn(kLogTarget, "highlighting plugin of another version; code stays plain",
                          {{"path", path}});
      return nullptr;
    }
    if (table->open(log_from_plugin, nullptr) != 0) {
      platform::log::warn(kLogTarget, "highlighting plugin found no definitions", {{"path", path}});
      return nullptr;
    }
    platform::log::debug(kLogTarget, "highlighting plugin loaded",
                         {{"path", path}, {"theme", table->theme_name}});
    return table;
  }

  // The opened plugin and each block's syntax: -1 for a block without a tag, too large or of
  // a language not known. No plugin: null and no ids.
  std::pair<const ZarnHighlightApi*, std::vector<std::int32_t>> syntaxes_of(std::span<const CodeBlockText> blocks) const {
    const std::lock_guard lock(g_plugin_calls);
    const ZarnHighlightApi* table = plugin();
    if (table == nullptr) return {};
    std::vector<std::int32_t> syntax(blocks.size(), -1);
    std::unordered_map<std::string_view, std::int32_t> found;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      if (!blocks[i].language || too_large(blocks[i].code)) continue;
      auto [at, added] = found.try_emplace(*blocks[i].language, -1);
      if (added) at->second = table->find_syntax(at->first.data(), at->first.size(), ZARN_HIGHLIGHT_FIND_EXTENSION_OR_NAME);
      syntax[i] = at->second;
    }
    return {table, std::move(syntax)};
  }

  std::optional<SyntaxRef> find(const ZarnHighlightApi* table, std::string_view token, int mode) const {
    std::int32_t id = table->find_syntax(token.data(), token.size(), mode);
    if (id < 0) return std::nullopt;
    const char* name = table->syntax_name(id);
    return SyntaxRef{id, name == nullptr ? std::string() : std::string(name)};
  }
};

Highlighter::Highlighter(std::string plugin_path) : impl_(std::make_unique<Impl>()) {
  impl_->path = std::move(plugin_path);
}

Highlighter::~Highlighter() = default;

void Highlighter::open() const {
  std::lock_guard lock(g_plugin_calls);
  (void)impl_->plugin();
}

bool Highlighter::attempted() const {
  std::lock_guard lock(g_plugin_calls);
  return impl_->attempted;
}

const std::string& Highlighter::plugin_path() const { return impl_->path; }

std::optional<SyntaxRef> Highlighter::find_code_syntax(std::string_view token) const {
  std::lock_guard lock(g_plugin_calls);
  const ZarnHighlightApi* table = impl_->plugin();
  if (table == nullptr) return std::nullopt;
  return impl_->find(table, token, ZARN_HIGHLIGHT_FIND_EXTENSION_OR_NAME);
}

std::optional<HighlightedLines> Highlighter::highlight_diff_text(std::string_view text,
                                                                 std::string_view language) const {
  if (text.empty() || too_large(text)) return std::nullopt;
  std::lock_guard lock(g_plugin_calls);
  const ZarnHighlightApi* table = impl_->plugin();
  if (table == nullptr) return std::nullopt;
  std::optional<SyntaxRef> syntax = impl_->find(table, normalize_language(language),
                                                ZARN_HIGHLIGHT_FIND_EXTENSION_OR_NAME);
  if (!syntax) syntax = impl_->find(table, language, ZARN_HIGHLIGHT_FIND_EXTENSION);
  if (!syntax) return std::nullopt;

  StateGuard state(table, table->state_new(syntax->id));
  if (state.get() == nullptr) return std::nullopt;
  HighlightedLines lines;
  Pieces pieces;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t newline = text.find('\n', start);
    std::size_t end = newline == std::string_view::npos ? text.size() : newline + 1;
    std::string_view line = text.substr(start, end - start);
    start = end;
    pieces.clear();
    if (table->state_line(state.get(), line.data(), line.size(), collect_pieces, &pieces) != 0) {
      return std::nullopt;
    }
    std::vector<StyledSpan> spans;
    for (const ZarnHighlightPiece& piece : pieces) {
      if (piece.offset > line.size() || piece.length > line.size() - piece.offset) return std::nullopt;
      std::string_view content = line.substr(piece.offset, piece.length);
      while (!content.empty() && (content.back() == '\r' || content.back() == '\n')) content.remove_suffix(1);
      if (content.empty()) continue;
      spans.push_back({std::string(content), piece_style(piece, Modifiers::BOLD)});
    }
    if (spans.empty()) spans.push_back({});
    lines.push_back(std::move(spans));
  }
  return lines;
}

std::optional<std::vector<StyledLine>> Highlighter::highlight_code_block(
    std::string_view code, std::optional<std::string_view> language) const {
  if (!language || too_large(code)) return std::nullopt;
  std::lock_guard lock(g_plugin_calls);
  const ZarnHighlightApi* table = impl_->plugin();
  if (table == nullptr) return std::nullopt;
  std::optional<SyntaxRef> syntax = impl_->find(table, *language, ZARN_HIGHLIGHT_FIND_EXTENSION_OR_NAME);
  if (!syntax) return std::nullopt;

  if (code.empty()) return std::vector<StyledLine>{};
  BlockResume& resume = impl_->resume_for(table, syntax->id, code);
  if (resume.state == nullptr) return std::nullopt;
  std::size_t start = resume.complete.size();
  for (std::size_t newline; (newline = code.find('\n', start)) != std::string_view::npos; start = newline + 1) {
    resume.lines.push_back(highlight_line(table, resume.state, code.substr(start, newline - start)));
    resume.complete.append(code.substr(start, newline + 1 - start));
  }
  // The last line may still grow: it is highlighted from a copy of the state.
  StateGuard last(table, table->state_clone(resume.state));
  if (last.get() == nullptr) return std::nullopt;
  std::vector<StyledLine> lines = resume.lines;
  lines.push_back(highlight_line(table, last.get(), code.substr(start)));
  return lines;
}

std::vector<HighlightedCode> Highlighter::highlight_code_blocks(std::span<const CodeBlockText> blocks) const {
  std::vector<HighlightedCode> out(blocks.size());
  std::size_t lines = 0;
  for (const CodeBlockText& block : blocks) {
    if (block.language) lines += count_highlight_lines(block.code);
  }
  if (blocks.size() < 2 || lines < kLinesWorthThreads) {
    for (std::size_t i = 0; i < blocks.size(); ++i) out[i] = highlight_code_block(blocks[i].code, blocks[i].language);
    return out;
  }

  const std::span<const CodeBlockText> whole = blocks.first(blocks.size() - 1);
  const auto [table, syntax] = impl_->syntaxes_of(whole);
  if (table == nullptr) return out;
  if (std::any_of(syntax.begin(), syntax.end(), [](std::int32_t id) { return id >= 0; })) {
    run_side_by_side(whole.size(), [&](std::size_t i) {
      out[i] = highlight_whole_block_or_plain(table, syntax[i], whole[i].code);
    });
  }
  out.back() = highlight_code_block(blocks.back().code, blocks.back().language);
  return out;
}

std::vector<HighlightedCode> Highlighter::highlight_blocks_here(std::span<const CodeBlockText> blocks) const {
  std::vector<HighlightedCode> out(blocks.size());
  const auto [table, syntax] = impl_->syntaxes_of(blocks);
  if (table == nullptr) return out;
  for (std::size_t i = 0; i < blocks.size(); ++i) out[i] = highlight_whole_block_or_plain(table, syntax[i], blocks[i].code);
  return out;
}

void Highlighter::run_side_by_side(std::size_t count, const std::function<void(std::size_t)>& job) const {
  const ZarnHighlightApi* table = nullptr;
  {
    const std::lock_guard lock(g_plugin_calls);
    table = impl_->plugin();
  }
  if (table == nullptr || count < 2) {
    for (std::size_t i = 0; i < count; ++i) job(i);
    return;
  }
  highlight_threads(table).run(count, job);
}

std::string highlight_plugin_beside_executable() {
  std::array<char, 4096> buffer{};
  ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  std::string exe = length > 0 ? std::string(buffer.data(), static_cast<std::size_t>(length)) : std::string();
  std::size_t slash = exe.rfind('/');
  std::string dir = slash == std::string::npos ? std::string(".") : exe.substr(0, slash);
  return dir + "/" + ZARN_HIGHLIGHT_PLUGIN_FILE;
}

const Highlighter& shared_highlighter() {
  static const Highlighter highlighter(highlight_plugin_beside_executable());
  return highlighter;
}

std::optional<SyntaxRef> find_code_syntax(std::string_view token) {
  return shared_highlighter().find_code_syntax(token);
}

std::optional<HighlightedLines> highlight_diff_text(std::string_view text, std::string_view language) {
  return shared_highlighter().highlight_diff_text(text, language);
}

std::optional<std::vector<StyledLine>> highlight_code_block(std::string_view code,
                                                            std::optional<std::string_view> language) {
  return shared_highlighter().highlight_code_block(code, language);
}

std::vector<HighlightedCode> highlight_code_blocks(std::span<const CodeBlockText> blocks) {
  return shared_highlighter().highlight_code_blocks(blocks);
}

std::string_view normalize_language(std::string_view token) {
  static constexpr std::pair<std::string_view, std::string_view> kAliases[] = {
      {"shell", "bash"}, {"c-sharp", "c#"}, {"csharp", "c#"}, {"python3", "python"}, {"golang", "go"},
  };
  for (const auto& [from, to] : kAliases) {
    if (token == from) return to;
  }
  return token;
}

std::size_t count_highlight_lines(std::string_view text) {
  if (text.empty()) return 0;
  std::size_t lines = 0;
  for (char c : text) lines += c == '\n' ? 1 : 0;
  return text.back() == '\n' ? lines : lines + 1;
}

}  // namespace zarn::tui::render
