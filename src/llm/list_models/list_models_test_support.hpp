#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "llm/list_models/list_models.hpp"

// An answer's body read without the request, for the fuzzer.
namespace zarn::llm {

// What list_models makes of an answer's body: the same ids, or the same decoding error.
[[nodiscard]] std::expected<std::vector<std::string>, LlmError> read_model_list(const ModelListRequest& request,
                                                                                std::string_view body,
                                                                                const ModelListOptions& options = {});

}  // namespace zarn::llm
