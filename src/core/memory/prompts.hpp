#pragma once

#include <string>
#include <string_view>

// Texts that teach an agent its memory: the memory prompt of every system prompt and the
// consolidation ("dream") prompt.
//
//   std::string text = memory_prompt("opus");
//   std::string dream = build_dream_prompt(MemoryScope::All, "opus");
namespace zarn::core::memory {

enum class MemoryScope { Global, Agent, All };

// "global", "agent", "all".
std::string_view scope_word(MemoryScope scope);

// The memory prompt with "{{agent_name}}" still in it (twice).
extern const std::string_view kMemoryPromptTemplate;

// The memory prompt with every "{{agent_name}}" replaced by the agent's name.
std::string memory_prompt(std::string_view agent_name);

// The agent name is used only by the scopes Agent and All.
std::string build_dream_prompt(MemoryScope scope, std::string_view agent_name);

}  // namespace zarn::core::memory
