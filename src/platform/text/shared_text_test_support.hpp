#pragma once

#include "platform/text/shared_text.hpp"

// The sharing itself, which no caller of a text asks about and tests check.
namespace zarn::platform::text {

struct SharedTextProbe {
  // Owners of these bytes; 0 for an empty text that owns nothing.
  static long owners(const SharedText& text) { return text.text_.use_count(); }
};

}  // namespace zarn::platform::text
