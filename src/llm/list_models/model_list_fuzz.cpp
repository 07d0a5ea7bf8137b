// libFuzzer target for the model lists providers answer with: `scripts/fuzz model_list_fuzz`.
// The first byte picks the provider type, the rest is the answer's body.
//
// An answer gives sorted ids of the provider's families, or a decoding error with a message.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "llm/list_models/list_models.hpp"
#include "llm/list_models/list_models_test_support.hpp"
#include "platform/fuzz/check.hpp"

using namespace zarn;
using zarn::platform::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  constexpr config::ProviderType kTypes[] = {config::ProviderType::OpenAi, config::ProviderType::Anthropic,
                                             config::ProviderType::Google, config::ProviderType::VertexAnthropic};
  const llm::ModelListRequest request{.api_key = "k",
                                      .base_url = data[0] & 0x10 ? std::optional<std::string>("http://127.0.0.1:1")
                                                                 : std::nullopt,
                                      .vertex_project = "p",
                                      .vertex_location = "us-east5",
                                      .provider_type = kTypes[data[0] % std::size(kTypes)]};
  const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  auto ids = llm::read_model_list(request, body);
  if (!ids) {
    require(!ids.error().message().empty());
    return 0;
  }
  require(std::ranges::is_sorted(*ids));
  return 0;
}
