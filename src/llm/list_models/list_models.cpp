/*
 * Asks a provider for its models with one GET and turns the JSON answer into a sorted list of ids.
 * choose_route first validates the request and describes it as a Route: where to ask, with which
 * headers, which JSON members to read and which ids to keep. read_ids then interprets a body by
 * that Route alone, so providers differ only in their Route. list_models puts the HTTP exchange
 * between the two steps, while read_model_list joins them directly.
 */
#include "llm/list_models/list_models.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/http/client.hpp"
#include "platform/http/status.hpp"
#include "platform/http/url.hpp"
#include "platform/json/json.hpp"
#include "llm/vertex_anthropic/provider.hpp"

namespace zarn::llm {
namespace {

namespace http = platform::http;

constexpr std::size_t kBodyLimit = 16 * 1024 * 1024;

// How one route asks and what it keeps.
struct Route {
  // The string_view members own nothing, and a Route outlives the function that builds it, so they
  // must point at string literals, as they do in all the builders below.
  std::string_view label;
  std::string url;
  http::Headers headers;
  std::string_view record;       // "OpenAiModelsResponse", named in decoding errors
  std::string_view item_record;  // "OpenAiModel"
  std::string_view list_key;     // "data" or "models"
  std::string_view other_list_key = {};  // read when list_key is missing
  bool list_required = true;     // a missing list rejects the answer; else it is empty
  std::string_view item_key;     // "id" or "name"
  std::string_view prefix;       // stripped where a name begins with it
  // Called with the id after the prefix is stripped.
  std::function<bool(std::string_view)> keep;
};

bool starts_with_any(std::string_view id, std::initializer_list<std::string_view> prefixes) {
  return std::ranges::any_of(prefixes, [&](std::string_view prefix) { return id.starts_with(prefix); });
}

std::string without_trailing_slashes(std::string text) {
  while (text.ends_with('/')) text.pop_back();
  return text;
}

http::Headers bearer(std::string_view key) { return {{"Authorization", fmt::format("Bearer {}", key)}}; }

// The location lands in the host name, so it has to pass check_vertex_location before it gets
// here.
std::string default_vertex_root(std::string_view location) {
  return fmt::format("https://{}-{}", location, hosts::kVertexServiceHost);
}

// Reports an unreadable answer as a protocol failure of the network kind; the Api kind is left to
// bad requests and failed statuses.
LlmError decoding_error(std::string text) { return LlmError::network(http::HttpError(http::ErrorKind::Protocol, std::move(text))); }

// A missing base_url, or one containing openai_host, counts as official. That decides only the
// label and the filter; URL, key header and decoding are the same for both.
Route openai_route(const ModelListRequest& request, const ModelListOptions& options) {
  const bool official = !request.base_url || request.base_url->find(options.openai_host) != std::string::npos;
  const std::string root = without_trailing_slashes(request.base_url.value_or(options.openai_root));
  Route route{.label = official ? "OpenAI" : "OpenAI-compatible",
              .url = root.ends_with("/v1") ? root + "/models" : root + "/v1/models",
              .headers = bearer(request.api_key),
              .record = "OpenAiModelsResponse",
              .item_record = "OpenAiModel",
              .list_key = "data",
              .other_list_key = {},
              .list_required = true,
              .item_key = "id",
              .prefix = "",
              .keep = [](std::string_view) { return true; }};
  if (official) route.keep = [](std::string_view id) { return starts_with_any(id, {"gpt", "o", "chatgpt"}); };
  return route;
}

// The root is expected without "/v1", since "/v1/models" is appended in any case.
Route anthropic_route(const ModelListRequest& request, const ModelListOptions& options) {
  const std::string root = without_trailing_slashes(request.base_url.value_or(options.anthropic_root));
  return Route{.label = "Anthropic",
               .url = root + "/v1/models",
               .headers = {{"x-api-key", request.api_key}, {"anthropic-version", "2023-06-01"}},
               .record = "AnthropicModelsResponse",
               .item_record = "AnthropicModel",
               .list_key = "data",
               .other_list_key = {},
               .list_required = true,
               .item_key = "id",
               .prefix = "",
               .keep = [](std::string_view id) { return id.starts_with("claude-"); }};
}

// The key travels in the query string instead of a header, so the URL must stay out of error
// texts; list_models names the label there. An answer without "models" counts as an empty list.
Route gemini_route(const ModelListRequest& request, const ModelListOptions& options) {
  return Route{.label = "Google",
               .url = fmt::format("{}/v1beta/models?key={}&pageSize=1000", without_trailing_slashes(options.gemini_root),
                                  request.api_key),
               .headers = {},
               .record = "GeminiModelsResponse",
               .item_record = "GeminiModel",
               .list_key = "models",
               .other_list_key = {},
               .list_required = false,
               .item_key = "name",
               .prefix = "models/",
               .keep = [](std::string_view id) { return id.starts_with("gemini-"); }};
}

// Shared by the Google and Anthropic publishers, which differ in prefix and family. The keep
// function holds family as a view beyond this call, so it too must be a literal.
Route vertex_route(std::string url, std::string_view label, const ModelListRequest& request, std::string_view prefix,
                   std::string_view family) {
  // The publishers' model list answers under "publisherModels"; "models" is read first.
  return Route{.label = label,
               .url = std::move(url),
               .headers = bearer(request.api_key),
               .record = "VertexModelsResponse",
               .item_record = "VertexModel",
               .list_key = "models",
               .other_list_key = "publisherModels",
               .list_required = false,
               .item_key = "name",
               .prefix = prefix,
               .keep = [family](std::string_view id) { return id.starts_with(family); }};
}

std::expected<Route, LlmError> choose_route(const ModelListRequest& request, const ModelListOptions& options) {
  switch (request.provider_type) {
    case config::ProviderType::OpenAi: return openai_route(request, options);
    case config::ProviderType::Anthropic: return anthropic_route(request, options);
    case config::ProviderType::Google: {
      // Vertex AI needs both project and location; with just one of them set the request goes to
      // the Gemini route.
      if (!request.vertex_project || !request.vertex_location) return gemini_route(request, options);
      // The location becomes part of the host that receives the token.
      if (auto checked = vertex_anthropic::check_vertex_location(*request.vertex_location); !checked) return std::unexpected(checked.error());
      const std::string root =
          options.vertex_ai_root ? options.vertex_ai_root(*request.vertex_location) : default_vertex_root(*request.vertex_location);
      return vertex_route(fmt::format("{}/v1/projects/{}/locations/{}/publishers/google/models", root,
                                      http::percent_encode(*request.vertex_project),
                                      http::percent_encode(*request.vertex_location)),
                          "Vertex AI", request, "publishers/google/models/", "gemini-");
    }
    case config::ProviderType::VertexAnthropic: {
      if (request.vertex_project.value_or("").empty()) {
        return std::unexpected(LlmError::api("Vertex Anthropic list models requires vertex_project"));
      }
      // Unset and empty are treated alike. This has to come before the location is dereferenced
      // below, which is undefined for an unset optional.
      if (request.vertex_location.value_or("").empty()) {
        return std::unexpected(LlmError::api("Vertex Anthropic list models requires vertex_location"));
      }
      if (auto checked = vertex_anthropic::check_vertex_location(*request.vertex_location); !checked) return std::unexpected(checked.error());
      const std::string path = fmt::format("/projects/{}/locations/{}/publishers/anthropic/models",
                                           http::percent_encode(*request.vertex_project),
                                           http::percent_encode(*request.vertex_location));
      return vertex_route(vertex_anthropic::vertex_anthropic_url(request.base_url, *request.vertex_location, path), "Vertex Anthropic",
                          request, "publishers/anthropic/models/", "claude-");
    }
  }
  return std::unexpected(LlmError::api("unknown provider type"));
}

// All or nothing: a single item that is no object or lacks a string name rejects the whole answer,
// whereas an id of another family is just dropped.
std::expected<std::vector<std::string>, LlmError> read_ids(const Route& route, std::string_view body) {
  auto document = platform::json::parse_json(body);
  if (!document) return std::unexpected(decoding_error(document.error().message()));
  if (!document->is_object()) {
    return std::unexpected(decoding_error(fmt::format("invalid type: expected struct {}", route.record)));
  }
  auto list = document->find(route.list_key);
  // The second key is tried only when the first is absent; an empty "models" array is taken as the
  // answer.
  if (list == document->end() && !route.other_list_key.empty()) list = document->find(route.other_list_key);
  if (list == document->end()) {
    if (route.list_required) {
      return std::unexpected(decoding_error(fmt::format("missing field `{}` in struct {}", route.list_key, route.record)));
    }
    return std::vector<std::string>{};
  }
  if (!list->is_array()) {
    return std::unexpected(decoding_error(
        fmt::format("invalid type: expected a sequence for `{}` in struct {}", route.list_key, route.record)));
  }
  std::vector<std::string> ids;
  for (const auto& item : *list) {
    if (!item.is_object()) {
      return std::unexpected(decoding_error(fmt::format("invalid type: expected struct {}", route.item_record)));
    }
    const auto value = item.find(route.item_key);
    // The type is checked first because get<std::string>() throws on any other JSON type.
    if (value == item.end() || !value->is_string()) {
      return std::unexpected(decoding_error(fmt::format("missing or invalid field `{}` in struct {}", route.item_key,
                                                        route.item_record)));
    }
    std::string id = value->get<std::string>();
    // Stripping comes before the filter, which looks at the bare name:
    // "publishers/google/models/imagen-3" becomes "imagen-3" and fails "gemini-". A name without
    // the prefix is filtered as it is.
    if (!route.prefix.empty() && id.starts_with(route.prefix)) id.erase(0, route.prefix.size());
    if (route.keep(id)) ids.push_back(std::move(id));
  }
  // std::string compares bytes, so upper case sorts before lower case and "o3" before "omni-x".
  // Duplicates stay.
  std::ranges::stable_sort(ids);
  return ids;
}

}  // namespace

std::expected<std::vector<std::string>, LlmError> list_models(const ModelListRequest& request,
                                                              const ModelListOptions& options) {
  // Errors in the request end here, before a client exists or anything is sent.
  auto route = choose_route(request, options);
  if (!route) return std::unexpected(route.error());
  const http::HttpClient client;
  auto response = client.send(http::Request{.method = "GET",
                                            .url = route->url,
                                            .headers = route->headers,
                                            .total_timeout = options.timeout,
                                            .ca_file = options.ca_file});
  if (!response) return std::unexpected(LlmError::network(response.error()));
  // Only 2xx answers are decoded. For others the body is not read, and the error carries just the
  // label and the status.
  if (response->status() < 200 || response->status() > 299) {
    return std::unexpected(
        LlmError::api(fmt::format("{} list models failed: {}", route->label, http::status_text(response->status()))));
  }
  auto body = response->read_all(kBodyLimit);
  if (!body) return std::unexpected(LlmError::network(body.error()));
  return read_ids(*route, body->bytes);
}

// Goes through the same choose_route and read_ids as list_models, so a bad request fails here too,
// before the body is looked at.
std::expected<std::vector<std::string>, LlmError> read_model_list(const ModelListRequest& request,
                                                                  std::string_view body,
                                                                  const ModelListOptions& options) {
  auto route = choose_route(request, options);
  if (!route) return std::unexpected(route.error());
  return read_ids(*route, body);
}

}  // namespace zarn::llm
