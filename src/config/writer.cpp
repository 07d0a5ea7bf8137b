/*
 * Edits settings files by splicing their text, so that what lies outside the changed spot stays as
 * written, and reads back just the providers or the agents with their reply order. An edit loads a
 * ConfigDocument, changes it in memory and saves it at the end, so a refused change leaves the
 * file alone. Each step replaces the document through accept, which makes earlier Value pointers,
 * spans and TableWalk results stale; they have to be looked up again. Saving creates parent
 * directories, narrows the file's mode when an api_key is present, then writes atomically.
 */
#include "config/writer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "config/raw.hpp"
#include "config/toml_records.hpp"
#include "platform/fs/atomic_write.hpp"
#include "platform/fs/fs_error.hpp"
#include "platform/toml/edit.hpp"
#include "platform/toml/writer.hpp"

namespace zarn::config {
namespace {

namespace fs = std::filesystem;
namespace toml = platform::toml;
using toml::Kind;
using toml::PathStep;
using toml::Span;
using toml::TableKind;
using toml::Value;

using Result = std::expected<void, ConfigError>;

// These texts are shared by check_forms and the editing functions, so the same problem gives the
// same message from either.
constexpr std::string_view kNotArrayOfTables = "'agents' is not an array of tables";
constexpr std::string_view kSettingsNotTable = "'settings' is not a table";
constexpr std::string_view kOrderNotArray = "'settings.reply_order' is not an array";

// Covers only `providers`; other keys are unknown to this view and skipped, so a wrong type in
// [settings] does not stop the providers from being read. A vector of pairs keeps the order in
// which the reader delivers the entries, where ProviderMap would sort them by name.
struct ProvidersView {
  std::vector<std::pair<std::string, ProviderConfig>> providers;
};

const toml::RecordReader<ProvidersView>& toml_reader(std::type_identity<ProvidersView>) {
  static const auto reader = toml::RecordReader<ProvidersView>("ProvidersView")
                                 .field("providers", &ProvidersView::providers, toml::defaulted);
  return reader;
}

}  // namespace

// Found by the reader through argument-dependent lookup, so beside the records.
const toml::RecordReader<RawAgentsSettings::ReplyOrder>& toml_reader(
    std::type_identity<RawAgentsSettings::ReplyOrder>) {
  static const auto reader = toml::RecordReader<RawAgentsSettings::ReplyOrder>("RawAgentsSettings")
                                 .field("reply_order", &RawAgentsSettings::ReplyOrder::reply_order, toml::defaulted);
  return reader;
}
const toml::RecordReader<RawAgentsSettings>& toml_reader(std::type_identity<RawAgentsSettings>) {
  static const auto reader = toml::RecordReader<RawAgentsSettings>("RawAgentsSettings")
                                 .field("agents", &RawAgentsSettings::agents, toml::defaulted)
                                 .field("settings", &RawAgentsSettings::settings, toml::defaulted);
  return reader;
}

namespace {

// A table in the document's sense: written with a header, implied by one, or made by dotted
// keys; an inline table is a value.
bool is_table(const Value& value) {
  return value.kind() == Kind::table && value.table().kind != TableKind::inline_table;
}

// Takes over the result of an edit. On failure the document stays as it was and the error becomes
// a Parse error; on success the old document is replaced, along with the Values that callers may
// still point to.
Result accept(ConfigDocument& document, std::expected<ConfigDocument, toml::Error> edited) {
  if (!edited) return std::unexpected(ConfigError::parse(edited.error().message()));
  document = std::move(*edited);
  return {};
}

// The first position where text may go: just after a byte order mark if the file has one.
std::size_t start_of_text(const ConfigDocument& document) { return document.byte_order_mark().end; }

// Text that goes in at `at` as new lines, starting a line of its own; a new header gets a blank
// line before it unless it opens the file.
std::string new_lines_at(const ConfigDocument& document, std::size_t at, std::string_view text, bool header) {
  std::string out;
  if (at > start_of_text(document)) {
    // A header added after `a = 1` with no final newline gets two newlines, one to end that line
    // and one for the blank line. The check above keeps `at - 1` inside the text.
    if (document.source()[at - 1] != '\n') out += '\n';
    if (header) out += '\n';
  }
  out += text;
  return out;
}

Result insert_lines(ConfigDocument& document, std::size_t at, std::string_view text, bool header) {
  return accept(document, toml::splice(document, {at, at}, new_lines_at(document, at, text, header)));
}

// --- Where a new table goes -------------------------------------------------------------------

std::string path_key(const std::vector<PathStep>& path) {
  std::string key;
  for (const auto& step : path) {
    key += step.key;
    key += '\x1f';
    key += step.index ? std::to_string(*step.index) : "-";
    key += '\x1e';
  }
  return key;
}

struct WalkedTable {
  std::vector<PathStep> path;
  // Empty for a table without a section of its own, such as `providers` when the file has only
  // [providers.p].
  std::optional<Span> section;
};

// Lists the document's tables depth first, a parent before its sub-tables, each with the span of
// its section. It describes the document as it was at construction, so an edit calls for a new
// one.
class TableWalk {
 public:
  explicit TableWalk(const ConfigDocument& document) {
    const auto& sections = document.sections();
    // Section 0 is taken as the root's own part, and its end becomes root_end_. The map has to be
    // filled before walk starts, because visit looks up the spans in it.
    for (std::size_t i = 1; i < sections.size(); ++i) spans_.emplace(path_key(sections[i].path), sections[i].span);
    root_end_ = sections.empty() ? start_of_text(document) : sections.front().span.end;
    std::vector<PathStep> path;
    walk(document.root(), path);
  }

  // The place of a table added after every table under `prefix` (the whole document when empty):
  // the end of the last table walked so far that has a place in the file.
  std::size_t place_after(const std::vector<PathStep>& prefix) const {
    // With [providers.a], [providers.b] and [settings] walked in that order, the prefix
    // `providers` cuts the list after providers.b, whose end is the answer. If nothing matches,
    // the limit stays at the whole list and the table goes after the last section walked.
    std::size_t limit = tables_.size();
    if (!prefix.empty()) {
      for (std::size_t i = tables_.size(); i-- > 0;) {
        if (starts_with(tables_[i].path, prefix)) {
          limit = i + 1;
          break;
        }
      }
    }
    std::size_t place = root_end_;
    for (std::size_t i = 0; i < limit; ++i) {
      // Tables without a section leave the place where it was; if none has one, it stays at the
      // end of the root's keys.
      if (tables_[i].section) place = tables_[i].section->end;
    }
    return place;
  }

  // The first section of a table or its sub-tables, in file order.
  std::optional<Span> first_section_under(const std::vector<PathStep>& prefix) const {
    // Compares positions because the walk follows the tree, and that order may differ from the
    // order of headers in the file.
    std::optional<Span> first;
    for (const auto& table : tables_) {
      if (table.section && starts_with(table.path, prefix) && (!first || table.section->begin < first->begin)) {
        first = table.section;
      }
    }
    return first;
  }

 private:
  // A prefix step without an index stands for every element of an array of tables.
  static bool starts_with(const std::vector<PathStep>& path, const std::vector<PathStep>& prefix) {
    if (path.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
      // The prefix `agents` without an index matches both agents[0] and agents[1].sampling; an
      // index in the prefix has to be equal.
      if (path[i].key != prefix[i].key || (prefix[i].index && prefix[i].index != path[i].index)) return false;
    }
    return true;
  }

  void visit(std::vector<PathStep>& path, const Value& table) {
    const auto found = spans_.find(path_key(path));
    tables_.push_back({path, found == spans_.end() ? std::nullopt : std::optional<Span>(found->second)});
    walk(table, path);
  }

  // The recursion shares one `path`: each push is undone by a pop, so the caller gets it back
  // unchanged. Plain arrays and inline tables are not entered, since they are values inside some
  // other section.
  void walk(const Value& table, std::vector<PathStep>& path) {
    for (const auto& entry : table.table().entries()) {
      const Value& value = entry.value;
      if (value.array_of_tables) {
        for (std::size_t i = 0; i < value.array().size(); ++i) {
          path.push_back({entry.key, i});
          visit(path, value.array()[i]);
          path.pop_back();
        }
      } else if (is_table(value)) {
        path.push_back({entry.key, std::nullopt});
        visit(path, value);
        path.pop_back();
      }
    }
  }

  std::unordered_map<std::string, Span> spans_;
  std::vector<WalkedTable> tables_;
  std::size_t root_end_ = 0;
};

std::vector<PathStep> steps(std::initializer_list<std::string_view> keys) {
  std::vector<PathStep> path;
  for (auto key : keys) path.push_back({std::string(key), std::nullopt});
  return path;
}

// --- Written forms ---------------------------------------------------------------------------

std::string line(std::string_view key, std::string_view value) {
  return toml::key_text(key) + " = " + std::string(value) + "\n";
}

// Members without a value are left out and so read back as empty optionals. The list of pointers
// fixes the order of the lines. extra_headers is written even when the map is empty, because
// present and empty differs from absent.
std::string provider_lines(const ProviderConfig& provider) {
  std::string out = line("type", toml::basic_string_text(to_text(provider.type)));
  const std::pair<std::string_view, const std::optional<std::string>*> texts[] = {
      {"api_key", &provider.api_key},
      {"api_key_env", &provider.api_key_env},
      {"base_url", &provider.base_url},
      {"vertex_project", &provider.vertex_project},
      {"vertex_location", &provider.vertex_location},
  };
  for (const auto& [key, text] : texts) {
    if (*text) out += line(key, toml::string_text(**text));
  }
  if (provider.extra_headers) {
    std::vector<std::pair<std::string, std::string>> entries;
    for (const auto& [name, value] : *provider.extra_headers) entries.emplace_back(name, toml::string_text(value));
    out += line("extra_headers", toml::inline_table_text(entries));
  }
  return out;
}

// Three optional choices are not written at all: without `tools`, `sampling` and `thinking_effort`
// lines, the agent reads back with tools = true and the other two empty.
std::string agent_lines(const AgentEntry& entry) {
  std::string out;
  out += line("name", toml::string_text(entry.name));
  out += line("display_name", toml::string_text(entry.display_name));
  out += line("provider", toml::string_text(entry.provider));
  out += line("model", toml::string_text(entry.model));
  out += line("color", toml::string_text(entry.color));
  out += line("enable_thinking", toml::bool_text(entry.enable_thinking));
  out += line("enable_web_search", toml::bool_text(entry.enable_web_search));
  if (entry.api_type) out += line("api_type", toml::string_text(*entry.api_type));
  if (entry.system_prompt) out += line("system_prompt", toml::string_text(*entry.system_prompt));
  return out;
}

std::string names_array(const std::vector<std::string>& names) {
  std::vector<std::string> items;
  for (const auto& name : names) items.push_back(toml::string_text(name));
  return toml::array_text(items);
}

// --- Edits -----------------------------------------------------------------------------------

const Value* root_key(const ConfigDocument& document, std::string_view key) {
  return document.root().table().find(key);
}

// Every key/value line that writes into a table made of dotted keys or given inline, found by
// the spans of its values.
void collect_value_spans(const Value& value, std::vector<Span>& spans) {
  if (value.kind() == Kind::table && value.table().kind == TableKind::dotted) {
    for (const auto& entry : value.table().entries()) collect_value_spans(entry.value, spans);
  } else {
    spans.push_back(value.span);
  }
}

// The spans are gathered before anything changes, since `value` lives inside the document that
// accept replaces at the end.
Result remove_lines_of(ConfigDocument& document, const Value& value) {
  std::vector<Span> values;
  collect_value_spans(value, values);
  std::string source = document.source();
  const auto& items = document.items();
  // Lines go from last to first, so that erasing one does not shift the offsets of those still to
  // be erased.
  for (std::size_t i = items.size(); i-- > 0;) {
    if (items[i].kind != toml::ItemKind::key_value) continue;
    if (std::find(values.begin(), values.end(), items[i].value) != values.end()) {
      source.erase(items[i].span.begin, items[i].span.size());
    }
  }
  return accept(document, toml::parse(std::move(source)));
}

// Null when `settings` is missing, inline or not a table, and when it has no reply_order. Callers
// have to check the kind of the value they get.
const Value* reply_order_of(const ConfigDocument& document) {
  const Value* settings = root_key(document, "settings");
  if (settings == nullptr || !is_table(*settings)) return nullptr;
  return settings->table().find("reply_order");
}

Result append_to_array(ConfigDocument& document, const Value& array, std::string_view item) {
  const auto& elements = array.array();
  if (!elements.empty()) {
    // The item goes right after the last element, ahead of any trailing comma: `["a", "b",]` plus
    // "c" becomes `["a", "b", "c",]`.
    const std::size_t at = elements.back().span.end;
    return accept(document, toml::splice(document, {at, at}, ", " + std::string(item)));
  }
  // An array without elements holds no strings, so a '#' in its text can only start a comment. In
  // that case the item goes directly after '[' and the comment is kept; otherwise the brackets are
  // rewritten around the item.
  const std::string_view written = document.text(array.span);
  if (written.find('#') == std::string_view::npos) {
    return accept(document, toml::splice(document, array.span, "[" + std::string(item) + "]"));
  }
  const std::size_t at = array.span.begin + 1;
  return accept(document, toml::splice(document, {at, at}, item));
}

// The line after the last key written into a table of dotted keys.
std::optional<std::size_t> end_of_dotted_lines(const ConfigDocument& document, const Value& table) {
  std::vector<Span> values;
  collect_value_spans(table, values);
  std::optional<std::size_t> end;
  for (const auto& item : document.items()) {
    if (item.kind == toml::ItemKind::key_value && std::find(values.begin(), values.end(), item.value) != values.end()) {
      // Takes the largest end, and stays empty when no line matches, in which case put_reply_order
      // falls back to append_key.
      end = std::max(end.value_or(0), item.span.end);
    }
  }
  return end;
}

// Sets `settings.reply_order` to `names`, or appends `names` when it already is an array and
// `append` is set; `settings` is made when absent.
Result put_reply_order(ConfigDocument& document, const std::vector<std::string>& names, bool append) {
  // Three situations follow in turn: no settings at all, a reply_order to extend or replace, and a
  // settings table that lacks one. In the last, the way the table was written decides where the
  // new line goes.
  const Value* settings = root_key(document, "settings");
  if (settings == nullptr) {
    const std::size_t at = TableWalk(document).place_after({});
    return insert_lines(document, at, "[settings]\n" + line("reply_order", names_array(names)), true);
  }
  if (!is_table(*settings)) return std::unexpected(ConfigError::validation(std::string(kSettingsNotTable)));

  if (const Value* order = settings->table().find("reply_order")) {
    // A table given by headers has no value text to replace, and would be lost.
    if (order->array_of_tables || is_table(*order)) {
      return std::unexpected(ConfigError::validation(std::string(kOrderNotArray)));
    }
    if (append && order->kind() == Kind::array) {
      // Names go in one at a time, and the array is looked up again for each because the previous
      // append replaced the document. `order` is stale after the first round.
      for (const auto& name : names) {
        const Value* current = reply_order_of(document);
        if (auto appended = append_to_array(document, *current, toml::string_text(name)); !appended) return appended;
      }
      return {};
    }
    // Also reached with `append` set when the value is not an array: a string, for instance, is
    // replaced by the list.
    return accept(document, toml::splice(document, order->span, names_array(names)));
  }

  switch (settings->table().kind) {
    case TableKind::implicit: {
      // Only sub-tables such as [settings.retry] exist: the header goes just above the first.
      const auto first = TableWalk(document).first_section_under(steps({"settings"}));
      const std::size_t at = first ? first->begin : TableWalk(document).place_after({});
      std::string text = new_lines_at(document, at, "[settings]\n" + line("reply_order", names_array(names)), true);
      // At the top of the file new_lines_at adds no blank line, so one goes after the new section
      // to set it off from the header that follows.
      if (at == start_of_text(document)) text += '\n';
      return accept(document, toml::splice(document, {at, at}, text));
    }
    case TableKind::dotted: {
      const auto at = end_of_dotted_lines(document, *settings);
      if (!at) break;
      // The key needs its `settings.` prefix because the line is not under a [settings] header.
      return insert_lines(document, *at, "settings." + line("reply_order", names_array(names)), false);
    }
    default:
      break;
  }
  // A table with a [settings] header of its own ends up here.
  return accept(document, toml::append_key(document, {"settings"}, "reply_order", names_array(names)));
}

// Finds forms the editors cannot work on before a caller changes anything. Missing keys pass, and
// so does a reply_order that is a plain value of another type, since put_reply_order overwrites
// it.
Result check_forms(const ConfigDocument& document) {
  const Value* agents = root_key(document, "agents");
  if (agents != nullptr && !agents->array_of_tables) {
    return std::unexpected(ConfigError::validation(std::string(kNotArrayOfTables)));
  }
  const Value* settings = root_key(document, "settings");
  if (settings != nullptr && !is_table(*settings)) {
    return std::unexpected(ConfigError::validation(std::string(kSettingsNotTable)));
  }
  if (const Value* order = reply_order_of(document); order != nullptr && (order->array_of_tables || is_table(*order))) {
    return std::unexpected(ConfigError::validation(std::string(kOrderNotArray)));
  }
  return {};
}

// An empty or non-array order counts as none, which makes add_agent list all the agents instead of
// just the new one.
bool has_names(const Value* order) {
  return order != nullptr && order->kind() == Kind::array && !order->array_of_tables && !order->array().empty();
}

// Follows the order of the [[agents]] tables; one without a string `name` is skipped.
std::vector<std::string> agent_names(const ConfigDocument& document) {
  std::vector<std::string> names;
  const Value* agents = root_key(document, "agents");
  if (agents == nullptr || !agents->array_of_tables) return names;
  for (const auto& table : agents->array()) {
    const Value* name = table.table().find("name");
    if (name != nullptr && name->string_value()) names.push_back(std::string(*name->string_value()));
  }
  return names;
}

// The first match wins. The index counts all agent tables, named or not, so it can be handed to
// find_array_element directly.
std::optional<std::size_t> find_agent(const ConfigDocument& document, std::string_view name) {
  const Value* agents = root_key(document, "agents");
  if (agents == nullptr || !agents->array_of_tables) return std::nullopt;
  const auto& tables = agents->array();
  for (std::size_t i = 0; i < tables.size(); ++i) {
    const Value* agent_name = tables[i].table().find("name");
    if (agent_name != nullptr && agent_name->string_value() && *agent_name->string_value() == name) return i;
  }
  return std::nullopt;
}

// Looks for the key `api_key` at any depth, inside arrays and inline tables too, whatever its
// value. The answer decides whether save_config_document narrows the file's mode.
bool holds_api_key(const Value& value) {
  if (value.kind() == Kind::array) {
    for (const auto& item : value.array()) {
      if (holds_api_key(item)) return true;
    }
    return false;
  }
  if (value.kind() != Kind::table) return false;
  for (const auto& entry : value.table().entries()) {
    if (entry.key == "api_key" || holds_api_key(entry.value)) return true;
  }
  return false;
}

ConfigError os_error(std::string_view operation, const fs::path& path, int error_number) {
  return ConfigError::read(platform::fs::FsError::os(std::string(operation), path, error_number).message());
}

// Compares normalized absolute paths as text, which also works for a directory that does not exist
// yet. Symbolic links are not resolved. Without a home directory there is nothing to match, so the
// answer is false.
bool is_user_dot_directory(const fs::path& directory) {
  const auto settings = user_config_path();
  if (!settings) return false;
  std::error_code ignored;
  return fs::absolute(directory, ignored).lexically_normal() ==
         fs::absolute(settings->parent_path(), ignored).lexically_normal();
}

// Like `mkdir -p` with 0777 less the umask, except that the user's own directory, which holds
// keys, is made 0700.
Result create_parents(const fs::path& directory) {
  fs::path current;
  // For a/b/c this goes through a, a/b and a/b/c, creating those that are missing.
  for (const auto& part : directory) {
    current /= part;
    struct stat st {};
    if (::stat(current.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return std::unexpected(os_error("create directory", current, ENOTDIR));
      continue;
    }
    if (errno != ENOENT) return std::unexpected(os_error("inspect", current, errno));
    const mode_t mode = is_user_dot_directory(current) ? 0700 : 0777;
    // EEXIST is accepted because another process may create the directory between the stat above
    // and this call.
    if (::mkdir(current.c_str(), mode) != 0 && errno != EEXIST) {
      return std::unexpected(os_error("create directory", current, errno));
    }
  }
  return {};
}

// A file that will hold a key is closed to group and others before the key is written; the
// atomic writer then keeps that mode. Reports whether the file had to be made.
std::expected<bool, ConfigError> close_to_others(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    // Keeps the owner and special bits and clears the rest: 0644 becomes 0600. A mode without
    // group or other bits is left untouched, with no chmod call.
    if ((st.st_mode & 077) != 0 && ::chmod(path.c_str(), st.st_mode & 07700) != 0) {
      return std::unexpected(os_error("set the mode of", path, errno));
    }
    return false;
  }
  if (errno != ENOENT) return std::unexpected(os_error("inspect", path, errno));
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600);
  if (fd < 0) return std::unexpected(os_error("create", path, errno));
  ::close(fd);
  return true;
}

// An error from `change` returns before the save, so the file keeps its old contents. `change`
// works on the document by reference and may replace it several times; just the final state is
// written.
template <class Change>
Result edit_file(const fs::path& path, Change change) {
  auto document = load_config_document(path);
  if (!document) return std::unexpected(document.error());
  if (auto changed = change(*document); !changed) return changed;
  return save_config_document(path, *document);
}

// The file's text, or none when its metadata cannot be read.
std::expected<std::optional<std::string>, ConfigError> read_if_present(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  auto text = read_utf8_file(path);
  if (!text) return std::unexpected(ConfigError::read(text.error()));
  return std::move(*text);
}

}  // namespace

[[nodiscard]] std::expected<ConfigDocument, ConfigError> load_config_document(const fs::path& path) {
  struct stat st {};
  std::string text;
  // When stat fails the text stays empty and parses to an empty document, which lets the add
  // functions start a new file.
  if (::stat(path.c_str(), &st) == 0) {
    auto read = read_utf8_file(path);
    if (!read) return std::unexpected(ConfigError::read(read.error()));
    text = std::move(*read);
  }
  auto document = toml::parse(std::move(text));
  if (!document) return std::unexpected(ConfigError::parse(document.error().message()));
  return std::move(*document);
}

[[nodiscard]] Result save_config_document(const fs::path& path, const ConfigDocument& document) {
  if (path.has_parent_path()) {
    if (auto created = create_parents(path.parent_path()); !created) return created;
  }
  const std::string text = document.print();
  // Remembers whether close_to_others had to create the file, so that a failed write removes that
  // one and not a file that was there before.
  bool made = false;
  if (holds_api_key(document.root())) {
    auto closed = close_to_others(path);
    if (!closed) return std::unexpected(closed.error());
    made = *closed;
  }
  auto written = platform::fs::atomic_write(path, text);
  if (!written) {
    if (made) {
      // Only the empty file made above goes; through a link that is its target.
      std::error_code ignored;
      const fs::path target = fs::canonical(path, ignored);
      if (!target.empty()) ::unlink(target.c_str());
    }
    return std::unexpected(ConfigError::read(written.error().message()));
  }
  return {};
}

[[nodiscard]] Result add_provider(const fs::path& path, const std::string& name, const ProviderConfig& provider) {
  return edit_file(path, [&](ConfigDocument& document) -> Result {
    const std::string header = "[providers." + toml::key_text(name) + "]\n" + provider_lines(provider);
    const Value* providers = root_key(document, "providers");
    // The first provider brings a [providers] header along. Later ones go behind the last table
    // under `providers`, which keeps them together even when other sections follow.
    if (providers == nullptr) {
      const std::size_t at = TableWalk(document).place_after({});
      return insert_lines(document, at, "[providers]\n\n" + header, true);
    }
    if (!is_table(*providers)) return std::unexpected(ConfigError::validation("'providers' is not a table"));
    if (providers->table().find(name) != nullptr) {
      return std::unexpected(ConfigError::validation("provider \"" + name + "\" already exists"));
    }
    const std::size_t at = TableWalk(document).place_after(steps({"providers"}));
    return insert_lines(document, at, header, true);
  });
}

[[nodiscard]] Result remove_provider(const fs::path& path, const std::string& name) {
  auto document = load_config_document(path);
  if (!document) return std::unexpected(document.error());
  const Value* providers = root_key(*document, "providers");
  const Value* provider = providers != nullptr && is_table(*providers) ? providers->table().find(name) : nullptr;
  // Checked before anything is written, so that a missing file stays missing.
  if (provider == nullptr) return std::unexpected(ConfigError::validation("provider \"" + name + "\" not found"));
  Result removed;
  // A provider with a header of its own is removed as one range. One made of dotted keys, or given
  // as a value, has no such range, so the lines that hold its values are removed instead.
  if (const auto range = toml::find_table(*document, {"providers", name})) {
    removed = accept(*document, toml::remove_range(*document, *range));
  } else {
    removed = remove_lines_of(*document, *provider);
  }
  if (!removed) return removed;
  return save_config_document(path, *document);
}

[[nodiscard]] Result build_agent_table(ConfigDocument& document, const AgentEntry& entry) {
  const Value* agents = root_key(document, "agents");
  if (agents != nullptr && !agents->array_of_tables) {
    return std::unexpected(ConfigError::validation(std::string(kNotArrayOfTables)));
  }
  // Built anew on each call because an earlier insertion moves the spans; write_project_agents
  // depends on this when it adds several agents in a row. The new table goes behind the last agent
  // and that agent's sub-tables.
  const TableWalk walk(document);
  const std::size_t at = agents == nullptr ? walk.place_after({}) : walk.place_after(steps({"agents"}));
  return insert_lines(document, at, "[[agents]]\n" + agent_lines(entry), true);
}

[[nodiscard]] Result add_agent(const fs::path& path, const AgentEntry& entry) {
  return edit_file(path, [&](ConfigDocument& document) -> Result {
    if (find_agent(document, entry.name)) {
      return std::unexpected(ConfigError::validation("agent \"" + entry.name + "\" already exists"));
    }
    if (auto forms = check_forms(document); !forms) return forms;
    // Without an order of its own the file answers in file order; the new order keeps that one.
    const bool order_given = has_names(reply_order_of(document));
    if (auto built = build_agent_table(document, entry); !built) return built;
    // agent_names runs after the insertion, so its list includes the new agent. With agents a and
    // b and no order, adding c writes ["a", "b", "c"]; with an order of ["b"], c alone is
    // appended.
    return put_reply_order(document, order_given ? std::vector{entry.name} : agent_names(document), true);
  });
}

[[nodiscard]] Result remove_agent(const fs::path& path, const std::string& name) {
  auto document = load_config_document(path);
  if (!document) return std::unexpected(document.error());
  const auto index = find_agent(*document, name);
  if (!index) return std::unexpected(ConfigError::validation("agent \"" + name + "\" not found"));
  const auto range = toml::find_array_element(*document, {"agents"}, *index);
  if (!range) return std::unexpected(ConfigError::validation("agent \"" + name + "\" not found"));
  if (auto removed = accept(*document, toml::remove_range(*document, *range)); !removed) return removed;

  // One entry at a time: each removal moves the spans of the ones after it.
  while (true) {
    const Value* order = reply_order_of(*document);
    if (order == nullptr || order->kind() != Kind::array || order->array_of_tables) break;
    const auto& items = order->array();
    std::size_t k = 0;
    while (k < items.size() && !(items[k].string_value() && *items[k].string_value() == name)) ++k;
    if (k == items.size()) break;
    // An element goes with the separator after it, so the ones left keep their own spacing; the
    // last one goes with the separator before it.
    Span cut;
    // In ["a", "b", "c"], removing "b" cuts from the start of "b" to the start of "c" and leaves
    // ["a", "c"]. Removing "c" cuts from the end of "b" to the end of "c" and leaves ["a", "b"]. A
    // sole element takes everything between the brackets with it.
    if (items.size() == 1) {
      cut = {order->span.begin + 1, order->span.end - 1};
    } else if (k + 1 < items.size()) {
      cut = {items[k].span.begin, items[k + 1].span.begin};
    } else {
      cut = {items[k - 1].span.end, items[k].span.end};
    }
    if (auto removed = accept(*document, toml::splice(*document, cut, "")); !removed) return removed;
  }
  return save_config_document(path, *document);
}

// Lets a caller learn whether the file's forms would be refused without writing anything. A
// missing file passes, since it loads as an empty document.
[[nodiscard]] Result check_agent_forms(const fs::path& path) {
  auto document = load_config_document(path);
  if (!document) return std::unexpected(document.error());
  return check_forms(*document);
}

// Refuses a file that already has agents. Otherwise the entries' names replace an existing
// reply_order in the order given, because `append` is false; with no entries at all, an empty
// reply_order is still written.
[[nodiscard]] Result write_project_agents(const fs::path& path, const std::vector<AgentEntry>& entries) {
  return edit_file(path, [&](ConfigDocument& document) -> Result {
    const Value* agents = root_key(document, "agents");
    if (agents != nullptr && agents->array_of_tables && !agents->array().empty()) {
      return std::unexpected(ConfigError::validation(
          "agents already exist in config file; use `zarn config add agent` instead"));
    }
    if (auto forms = check_forms(document); !forms) return forms;
    std::vector<std::string> names;
    for (const auto& entry : entries) {
      if (auto built = build_agent_table(document, entry); !built) return built;
      names.push_back(entry.name);
    }
    return put_reply_order(document, names, false);
  });
}

// A path that cannot be stat'ed gives an empty list. A file that is there but cannot be read or
// parsed is an error, so callers can tell the two apart.
[[nodiscard]] std::expected<std::vector<std::pair<std::string, ProviderConfig>>, ConfigError> read_providers(
    const fs::path& path) {
  auto text = read_if_present(path);
  if (!text) return std::unexpected(text.error());
  if (!*text) return std::vector<std::pair<std::string, ProviderConfig>>{};
  auto view = toml::parse_and_read<ProvidersView>(std::move(**text));
  if (!view) return std::unexpected(ConfigError::parse(view.error().message()));
  return std::move(view->providers);
}

// Treats a missing file as read_providers does, giving a default record. Both keys are defaulted
// in the reader, so a file without agents or settings succeeds as well.
[[nodiscard]] std::expected<RawAgentsSettings, ConfigError> read_agents_settings(const fs::path& path) {
  auto text = read_if_present(path);
  if (!text) return std::unexpected(text.error());
  if (!*text) return RawAgentsSettings{};
  auto view = toml::parse_and_read<RawAgentsSettings>(std::move(**text));
  if (!view) return std::unexpected(ConfigError::parse(view.error().message()));
  return std::move(*view);
}

}  // namespace zarn::config
