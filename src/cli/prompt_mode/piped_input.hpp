#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

// What a pipe or file on standard input adds to the prompt.
//
//   auto prompt = prompt_with_piped_input(STDIN_FILENO, cli_prompt, stderr, exits.fd());
//   if (!prompt) return;  // told to go while the input was read
namespace zarn::cli::prompt_mode {

// "<stdin>\n{input}\n</stdin>\n\n{prompt}" with the input read to its end, decoded lossily and cut
// of trailing white space; the prompt alone when `fd` is a terminal or gave nothing but white
// space. A first read that fails prints "Warning: failed to read stdin: …" on `warnings`; a later
// failure keeps what was read. None once `stop_fd` (when not -1) turns readable before the end:
// an input that never ends, from a writer that will not stop, must not hold the process.
std::optional<std::string> prompt_with_piped_input(int fd, std::string_view prompt, std::FILE* warnings,
                                                   int stop_fd = -1);

// The wrapping alone: the prompt unchanged when `input` is empty after trimming its end.
std::string wrap_piped_input(std::string_view input, std::string_view prompt);

}  // namespace zarn::cli::prompt_mode
