#pragma once

#include <expected>
#include <string>

#include "config/records.hpp"
#include "llm/provider.hpp"

// Which protocol client serves a provider entry of the settings.
//
//   auto client = make_provider(agent, providers.at(agent.provider), std::move(key), settings);
//   if (!client) warnings.push_back(client.error());
namespace zarn::llm {

// The client for one agent; the failure is the warning shown when the agent is skipped.
[[nodiscard]] std::expected<SharedProvider, std::string> make_provider(const config::AgentConfig& entry,
                                                                       const config::ProviderConfig& provider,
                                                                       std::string api_key,
                                                                       const config::Settings& settings);

}  // namespace zarn::llm
