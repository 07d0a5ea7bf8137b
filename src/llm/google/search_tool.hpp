#pragma once

#include <string_view>

namespace zarn::llm::google {

// The search the Gemini API runs itself: declared to the model by this name and reported under
// it, with no start of its own worth a row.
inline constexpr std::string_view kGoogleSearch = "google_search";

}  // namespace zarn::llm::google
