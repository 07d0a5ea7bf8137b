/*
 * Asks the questions for a new agent and returns the entry without writing it; the lookups and
 * defaults behind the questions are separate functions. Answers feed later questions: the provider
 * decides which models are listed, the model gives the default name, and the name gives the
 * default display name. A failed prompt ends the wizard with its error.
 */
#include "cli/config_cmd/agent_wizard.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <map>
#include <system_error>

#include "cli/config_cmd/list.hpp"
#include "config/raw.hpp"
#include "llm/default_hosts.hpp"
#include "llm/list_models/list_models.hpp"
#include "llm/provider_factory.hpp"
#include "platform/text/utf8.hpp"

namespace zarn::cli::config_cmd {
namespace {

std::string encode(char32_t code_point) {
  std::string out;
  platform::text::append_utf8(out, code_point);
  return out;
}

// utf8proc maps one code point to one; these are the unconditional mappings to several.
struct FullUpper {
  char32_t from;
  std::u32string_view to;
};
// Searched by capitalize_first before it turns to utf8proc. The array size must equal the number
// of entries: with more entries it does not compile, and with fewer the rest would be zero entries
// that map a NUL character to nothing.
constexpr std::array<FullUpper, 31> kFullUpper{{
    {U'\u00DF', U"SS"},           {U'\u0149', U"\u02BCN"},       {U'\u01F0', U"J\u030C"},
    {U'\u0390', U"\u0399\u0308\u0301"}, {U'\u03B0', U"\u03A5\u0308\u0301"}, {U'\u0587', U"\u0535\u0552"},
    {U'\u1E96', U"H\u0331"},      {U'\u1E97', U"T\u0308"},       {U'\u1E98', U"W\u030A"},
    {U'\u1E99', U"Y\u030A"},      {U'\u1E9A', U"A\u02BE"},       {U'\u1F50', U"\u03A5\u0313"},
    {U'\u1FB3', U"\u0391\u0399"}, {U'\u1FB6', U"\u0391\u0342"}, {U'\u1FC3', U"\u0397\u0399"},
    {U'\u1FC6', U"\u0397\u0342"}, {U'\u1FD6', U"\u0399\u0342"}, {U'\u1FE6', U"\u03A5\u0342"},
    {U'\u1FF3', U"\u03A9\u0399"}, {U'\u1FF6', U"\u03A9\u0342"}, {U'\uFB00', U"FF"},
    {U'\uFB01', U"FI"},           {U'\uFB02', U"FL"},            {U'\uFB03', U"FFI"},
    {U'\uFB04', U"FFL"},          {U'\uFB05', U"ST"},            {U'\uFB06', U"ST"},
    {U'\uFB13', U"\u0544\u0546"}, {U'\uFB14', U"\u0544\u0535"}, {U'\uFB15', U"\u0544\u053B"},
    {U'\uFB16', U"\u054E\u0546"},
}};

}  // namespace

// The stored key wins over the environment, even when it is empty. An unset variable or a value
// that is not valid UTF-8 gives an empty string, which wizard_models treats as having no key.
std::string listing_key(const config::ProviderConfig& provider) {
  if (provider.api_key) return *provider.api_key;
  if (provider.api_key_env) {
    const char* value = std::getenv(provider.api_key_env->c_str());
    if (value != nullptr && platform::text::is_valid_utf8(value)) return value;
  }
  return {};
}

// Falls back to the presets in three cases: no key, where no listing is tried at all, a failed
// listing, and an empty one. `presets_note` is set exactly when the models are presets, and its
// text names the reason.
WizardModels wizard_models(const config::ProviderConfig& provider) {
  const std::string key = listing_key(provider);
  std::string reason = "no API key";
  if (!key.empty()) {
    auto listed = llm::list_models({.api_key = key,
                                    .base_url = provider.base_url,
                                    .vertex_project = provider.vertex_project,
                                    .vertex_location = provider.vertex_location,
                                    .provider_type = provider.type});
    // An empty list is not accepted, since it would leave the user nothing to pick.
    if (listed && !listed->empty()) return {.models = std::move(*listed), .presets_note = std::nullopt};
    reason = listed ? "the endpoint listed none" : listed.error().message();
  }
  return {.models = llm::preset_models(provider.type),
          .presets_note = "could not list models (" + reason + "); showing presets"};
}

// The project file is read after the user file and replaces providers of the same name as a whole,
// not field by field. With a and b in the user file and b and c in the project file, the result is
// a, the project's b, and c. The map also sorts by name, which fixes the order of the menu.
Outcome<ProviderList> merged_wizard_providers(const std::filesystem::path& project_path) {
  std::map<std::string, config::ProviderConfig> merged;
  std::vector<std::filesystem::path> files;
  // Without a home directory the user file is skipped and the project's providers are still
  // offered.
  if (auto user = config::user_config_path()) files.push_back(*user);
  files.push_back(project_path);
  for (const auto& file : files) {
    // A file that does not exist adds nothing; one that exists but cannot be read is an error.
    if (!entry_exists(file)) continue;
    auto providers = config::read_providers(file);
    if (!providers) return std::unexpected(CommandError::from(providers.error()));
    for (auto& [name, provider] : *providers) merged.insert_or_assign(name, std::move(provider));
  }
  return ProviderList(merged.begin(), merged.end());
}

// Gives no value for other provider types. For OpenAI the user is asked only when a custom base
// URL does not contain the default host; otherwise the answer is "responses" without a question.
Outcome<std::optional<std::string>> select_openai_api_type(prompt::Prompter& prompter, config::ProviderType type,
                                                           const std::optional<std::string>& base_url) {
  if (type != config::ProviderType::OpenAi) return std::optional<std::string>{};
  if (!base_url || base_url->find(llm::hosts::kOpenAiHost) != std::string::npos) {
    return std::optional<std::string>("responses");
  }
  auto chosen = prompter.select(
      {.title = "Select API type", .items = {"Chat Completions (recommended)", "Responses API"}, .selected = 0});
  if (!chosen) return std::unexpected(CommandError::from(chosen.error()));
  // Index 0 is the first item of the menu above, so the order of the items and this test must
  // change together.
  return std::optional<std::string>(*chosen == 0 ? "chat" : "responses");
}

// Appends a number, starting at 2, until the name is free: "a" with "a" and "a-2" taken gives
// "a-3".
std::string unique_name(const std::string& name, const std::vector<std::string>& taken) {
  const auto is_taken = [&](const std::string& candidate) { return std::ranges::find(taken, candidate) != taken.end(); };
  if (!is_taken(name)) return name;
  // Tries taken.size() + 1 different names, one more than can be taken. With two names taken, n
  // runs over 2, 3 and 4, so at least one of them is free.
  for (std::size_t n = 2; n <= taken.size() + 2; ++n) {
    std::string candidate = name + "-" + std::to_string(n);
    if (!is_taken(candidate)) return candidate;
  }
  return name + "-" + std::to_string(taken.size() + 2);  // not reached: one of the tries is free
}

// Cuts the model at its first dash: "alpha-9-mini" gives "alpha", or "alpha-2" if that is taken.
// Without a dash, find returns npos and the whole model is kept.
std::string default_agent_name(const std::string& model, const std::vector<std::string>& taken) {
  return unique_name(model.substr(0, model.find('-')), taken);
}

// Changes the first code point only and leaves the rest as it is, so "ßa" becomes "SSa". Text that
// starts with invalid UTF-8 comes back unchanged.
std::string capitalize_first(std::string_view text) {
  if (text.empty()) return {};
  const auto first = platform::text::decode_code_point(text, 0);
  std::string rest(text.substr(first.length));
  if (!first.valid) return std::string(text);
  // The table has to come first, because utf8proc_toupper returns a single code point and cannot
  // give the longer forms.
  for (const auto& mapping : kFullUpper) {
    if (mapping.from == first.value) {
      std::string out;
      for (char32_t c : mapping.to) out += encode(c);
      return out + rest;
    }
  }
  // A character without an upper case, such as a digit, is returned as it is.
  const auto upper = static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(first.value)));
  return encode(upper) + rest;
}

// Returns the message to show, or nothing when the name is accepted. The comparison is exact, so
// names that differ only in case count as different.
std::optional<std::string> validate_agent_name(const std::string& name, const std::vector<std::string>& taken) {
  if (name.empty()) return "Name cannot be empty";
  if (std::ranges::find(taken, name) != taken.end()) return "Agent name \"" + name + "\" already exists";
  return std::nullopt;
}

// `providers` must not be empty, because the chosen index is used on it directly; add_agent checks
// this before the call.
Outcome<config::AgentEntry> run_agent_wizard(Context& context, const ProviderList& providers,
                                             const std::vector<std::string>& taken_names,
                                             const std::vector<std::string>& used_colors) {
  prompt::Prompter& prompter = context.prompter;
  // Turns a prompt error into the command's error type, so that each question can return its
  // failure in the same way.
  const auto fail = [](const prompt::PromptError& error) { return std::unexpected(CommandError::from(error)); };
  // Built in the order of `providers`, so that the index chosen in the menu fits both lists.
  std::vector<std::string> provider_items;
  for (const auto& [name, provider] : providers) {
    provider_items.push_back(name + " (" + provider_type_label(provider.type) + ")");
  }
  auto provider_index = prompter.select({.title = "Select provider", .items = provider_items, .selected = 0});
  if (!provider_index) return fail(provider_index.error());
  // References into `providers`, not copies; the caller's list outlives them.
  const auto& [provider_name, provider] = providers[*provider_index];

  const WizardModels listing = wizard_models(provider);
  if (listing.presets_note) context.console.out(cell(*listing.presets_note) + "\n");
  // A local server's model, or one newer than the presets, is typed in full.
  auto model = prompter.select_text(
      {.title = "Select model", .items = listing.models, .selected = 0, .filter = true, .typed_answer = true});
  if (!model) return fail(model.error());

  // The default already avoids the taken names, but the user may type another, so the answer is
  // checked again. The lambda holds `taken_names` by reference.
  auto name = prompter.text({.title = "Agent name",
                             .default_value = default_agent_name(*model, taken_names),
                             .validate = [&](const std::string& answer) { return validate_agent_name(answer, taken_names); }});
  if (!name) return fail(name.error());
  // Starts from the name the user settled on, not from the model, and is not checked for
  // duplicates.
  auto display_name = prompter.text({.title = "Display name", .default_value = capitalize_first(*name)});
  if (!display_name) return fail(display_name.error());

  // Free colours come before used ones, each group in the order of AGENT_COLORS. The preselected
  // first item is therefore a free colour as long as one is left, and a used one can still be
  // picked.
  std::vector<std::string> free_colors;
  std::vector<std::string> taken_colors;
  for (std::string_view color : AGENT_COLORS) {
    if (std::ranges::find(used_colors, color) != used_colors.end()) {
      taken_colors.push_back(std::string(color) + " (used)");
    } else {
      free_colors.emplace_back(color);
    }
  }
  std::vector<std::string> color_items = free_colors;
  color_items.insert(color_items.end(), taken_colors.begin(), taken_colors.end());
  auto color_index = prompter.select({.title = "Select color", .items = color_items, .selected = 0});
  if (!color_index) return fail(color_index.error());
  std::string color = color_items[*color_index];
  // Removes the mark that was added for the menu, so that the entry holds the plain colour: "red
  // (used)" has 10 characters, less 7 leaves "red".
  if (color.ends_with(" (used)")) color.resize(color.size() - std::string_view(" (used)").size());

  auto thinking = prompter.confirm({.title = "Enable thinking?", .default_yes = true});
  if (!thinking) return fail(thinking.error());
  auto web_search = prompter.confirm({.title = "Enable web search?", .default_yes = false});
  if (!web_search) return fail(web_search.error());
  auto api_type = select_openai_api_type(prompter, provider.type, provider.base_url);
  // This error is already a CommandError, so it is passed on without `fail`.
  if (!api_type) return std::unexpected(api_type.error());

  // The wizard does not ask for a system prompt, so that field stays unset.
  return config::AgentEntry{.name = *name,
                            .display_name = *display_name,
                            .provider = provider_name,
                            .model = *model,
                            .color = color,
                            .enable_thinking = *thinking,
                            .enable_web_search = *web_search,
                            .api_type = *api_type,
                            .system_prompt = std::nullopt};
}

}  // namespace zarn::cli::config_cmd
