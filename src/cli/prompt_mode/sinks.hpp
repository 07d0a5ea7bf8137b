#pragma once

#include <memory>
#include <string_view>

#include "cli/prompt_mode/output.hpp"
#include "core/meeting/sink.hpp"

// What prompt mode shows of a meeting: text, or one JSON object a line, on standard output;
// errors and retries on standard error, and denials too in text mode (JSON mode writes "denied"
// lines). Every approval request is answered Deny at once: nobody is there to ask.
//
//   auto sink = make_prompt_sink(json, process_streams());
//   core::meeting::Meeting meeting(config, setup, options, *sink);
namespace zarn::cli::prompt_mode {

class PromptSink : public core::meeting::MeetingSink {
 public:
  // Some write to standard output failed (a full disk, a file size limit); the first failure was
  // said on standard error when it happened.
  [[nodiscard]] virtual bool output_failed() const = 0;
};

std::unique_ptr<PromptSink> make_prompt_sink(bool json, PromptStreams streams);

// The reason a denial line gives for a request that carries none.
std::string non_interactive_reason(std::string_view tool_name);

}  // namespace zarn::cli::prompt_mode
