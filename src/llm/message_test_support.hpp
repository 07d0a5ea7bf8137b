#pragma once

#include <string>
#include <utility>
#include <vector>

#include "llm/message.hpp"

// Messages as tests build them in one expression.
namespace zarn::llm {

// `message` whispered to `targets` alone; an empty list is a whisper to nobody, still present.
inline ChatMessage with_whisper_targets(ChatMessage message, std::vector<std::string> targets) {
  message.whisper_targets = std::move(targets);
  return message;
}

}  // namespace zarn::llm
