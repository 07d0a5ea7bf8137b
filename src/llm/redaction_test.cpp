/*
 * Tests masking from the plain string function up to the wrappers built on it: errors, streams and
 * retry notices. Most cases pass the secret directly, while one test takes handles from
 * remember_secret and checks that masking follows their lifetime. That list is shared by the whole
 * process, so a handle left alive would change what other tests see; here they are locals that end
 * with their test.
 */
#include "llm/redaction.hpp"

#include <gtest/gtest.h>

#include <deque>

namespace zarn::llm {
namespace {

namespace http = platform::http;

// Each case gives a secret, a text and the expected result, with no secret remembered besides. The
// cases cover repeated and adjacent matches, a mere prefix such as "sk-", empty input, both ways
// of writing "/" in JSON and percent-encoding in upper and lower case hex. The Cyrillic key has
// four letters of two UTF-8 bytes, hence eight escapes.
TEST(MaskSecret, EverySpellingOfTheSecretIsReplaced) {
  struct Case {
    std::string_view secret;
    std::string text;
    std::string masked;
  };
  const Case cases[] = {
      {"sk-1", "bad key sk-1, sk-1 again", "bad key [redacted], [redacted] again"},
      {"sk-1", "sk-1sk-1", "[redacted][redacted]"},
      {"sk-1", "sk-", "sk-"},
      {"", "nothing sk-1 to hide", "nothing sk-1 to hide"},
      {"sk-1", "", ""},
      // A body quoted as raw JSON carries the escaped form, a query the percent-encoded one.
      {"a\"b\\c/d", R"({"detail":"key a\"b\\c/d"})", R"({"detail":"key [redacted]"})"},
      {"a\"b\\c/d", R"({"detail":"key a\"b\\c\/d"})", R"({"detail":"key [redacted]"})"},
      {"a\"b\\c/d", "key a\"b\\c/d", "key [redacted]"},
      {"k+/=\n", "?key=k%2B%2F%3D%0A&x", "?key=[redacted]&x"},
      {"k+/=\n", "?key=k%2b%2f%3d%0a&x", "?key=[redacted]&x"},
      {"k+/=\n", "\"k+\\/=\\n\"", "\"[redacted]\""},
      {"tab\tkey", "tab\\tkey and tab\tkey", "[redacted] and [redacted]"},
      // The escaped spelling holding the plain one is replaced whole, not around it.
      {"\"ab", "x\\\"ab", "x[redacted]"},
      {"ключ", "ключ %D0%BA%D0%BB%D1%8E%D1%87", "[redacted] [redacted]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mask_secret(c.text, c.secret), c.masked) << c.secret << " in " << c.text;
  }
}

// A server may echo any provider's key; each text is masked for every key still held, the
// longer spelling first when one key holds another.
TEST(MaskSecret, EveryRememberedSecretIsMaskedWhileItIsHeld) {
  auto other = remember_secret("other-key-7");
  auto longer = remember_secret("other-key-7-long");
  EXPECT_EQ(remember_secret(""), nullptr);
  // Were the shorter key replaced first, the quoted one would come out as "[redacted]-long". The
  // "%2A" belongs to no spelling of a key and stays.
  EXPECT_EQ(mask_secret("own-3 other-key-7 \"other-key-7-long\" other-key-7%2A", "own-3"),
            "[redacted] [redacted] \"[redacted]\" [redacted]%2A");
  EXPECT_EQ(mask_secret("no own key, other-key-7", ""), "no own key, [redacted]");
  EXPECT_EQ(mask_secret(LlmError::api("echo other-key-7-long"), "own-3").message(), "API error: echo [redacted]");

  auto again = remember_secret("other-key-7");  // a second provider with the same key
  // The list holds "other-key-7" twice here; dropping one handle removes one entry, and the other
  // still masks.
  other.reset();
  EXPECT_EQ(mask_secret("other-key-7", ""), "[redacted]");
  again.reset();
  longer.reset();
  // With the last handles gone both keys pass through unchanged, which also shows that nothing is
  // left behind for later tests.
  EXPECT_EQ(mask_secret("other-key-7 other-key-7-long", ""), "other-key-7 other-key-7-long");
}

TEST(MaskSecret, ErrorsKeepTheirKindAndCause) {
  const std::string key = "tok-9";
  const LlmError cases[] = {
      LlmError::api("400 Bad Request: tok-9"),
      LlmError::auth("401 Unauthorized: bad tok-9"),
      LlmError::network(http::HttpError(http::ErrorKind::Connect, "refused for tok-9")),
      LlmError::network(http::HttpError::timeout(http::TimeoutKind::Idle, "idle after tok-9")),
  };
  // Compares each masked error with its source rather than with fixed texts: kind, presence of an
  // HTTP cause and timeout kind must survive, while the key must be gone and the mask present.
  for (const auto& error : cases) {
    const auto masked = mask_secret(error, key);
    EXPECT_EQ(masked.kind(), error.kind());
    EXPECT_EQ(masked.text().find(key), std::string::npos) << masked.text();
    EXPECT_NE(masked.text().find("[redacted]"), std::string::npos) << masked.text();
    EXPECT_EQ(masked.http_error().has_value(), error.http_error().has_value());
    // Applies to the two network cases; the API and authentication errors have no cause to
    // compare.
    if (error.http_error()) {
      EXPECT_EQ(masked.http_error()->kind(), error.http_error()->kind());
      EXPECT_EQ(masked.http_error()->timeout_kind(), error.http_error()->timeout_kind());
      EXPECT_EQ(masked.http_error()->message(), masked.text());
    }
  }
}

// A stream that hands out prepared items in order, then nullopt on every further call. Items are
// moved out before the front is popped.
class ListStream final : public LlmStream {
 public:
  explicit ListStream(std::deque<LlmStreamEvent> items) : items_(std::move(items)) {}
  std::optional<LlmStreamEvent> next() override {
    if (items_.empty()) return std::nullopt;
    auto item = std::move(items_.front());
    items_.pop_front();
    return item;
  }

 private:
  std::deque<LlmStreamEvent> items_;
};

TEST(RedactChatResult, ErrorAndRefusalTextsAreMaskedModelOutputIsNot) {
  // The text delta holds the key on purpose and must come out unchanged. The empty Refusal checks
  // that absent fields stay absent instead of turning into empty strings.
  const std::deque<LlmStreamEvent> items = {
      stream::TextDelta{"the model says k3y"},
      stream::Refusal{"k3y-category", "because k3y"},
      stream::Refusal{},
      stream::Error{"overloaded: k3y"},
  };
  auto result = redact_chat_result(std::make_unique<ListStream>(items), "k3y");
  ASSERT_TRUE(result.has_value());
  std::vector<LlmStreamEvent> seen;
  while (auto item = (*result)->next()) seen.push_back(std::move(*item));
  EXPECT_EQ(seen, (std::vector<LlmStreamEvent>{stream::TextDelta{"the model says k3y"},
                                               stream::Refusal{"[redacted]-category", "because [redacted]"},
                                               stream::Refusal{}, stream::Error{"overloaded: [redacted]"}}));

  const auto failed = redact_chat_result(std::unexpected(LlmError::api("no k3y")), "k3y");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "API error: no [redacted]");

  // An empty secret adds nothing to mask and no key is remembered at this point, so the text keeps
  // "k3y".
  const auto kept = redact_chat_result(std::unexpected(LlmError::api("no k3y")), "");
  EXPECT_EQ(kept.error().message(), "API error: no k3y");
}

TEST(RedactRetryStatus, TheReasonIsMaskedAndTheRestPassesThrough) {
  std::vector<RetryStatus> seen;
  // A named local, because the wrapped callback refers to it instead of copying it.
  const RetryCallback on_status = [&seen](const RetryStatus& status) { seen.push_back(status); };
  const auto wrapped = redact_retry_status(on_status, "k3y");
  wrapped({.reason = "server error (k3y)", .delay_secs = 1.5, .attempt = 2, .max_attempts = 3});
  EXPECT_EQ(seen, (std::vector<RetryStatus>{{"server error ([redacted])", 1.5, 2, 3}}));
  // A temporary is fine here: an empty callback gives back an empty one, which keeps no reference.
  EXPECT_FALSE(redact_retry_status({}, "k3y"));
}

}  // namespace
}  // namespace zarn::llm
