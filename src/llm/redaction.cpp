/*
 * Replaces secrets in outgoing texts with a fixed mask. A process-wide list under a mutex holds
 * the secrets remembered by live handles; mask_secret copies that list, adds the caller's own
 * secret, expands each into its spellings and replaces them one after another, longest first. The
 * overloads for errors and stream events, the stream wrapper and the retry callback all end in
 * that one string function.
 */
#include "llm/redaction.hpp"

#include <algorithm>
#include <mutex>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "platform/http/url.hpp"

namespace zarn::llm {
namespace {

namespace http = platform::http;

// As a JSON string literal would carry it, without the quotes.
std::string json_escaped(std::string_view text, bool escape_slash) {
  std::string out;
  for (const char c : text) {
    // Taken as unsigned so that bytes of a UTF-8 sequence, negative where char is signed, are not
    // mistaken for control characters below 0x20.
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '/':
        out += escape_slash ? "\\/" : "/";
        break;
      default:
        if (byte < 0x20) {
          out += fmt::format("\\u{:04x}", byte);
        } else {
          out.push_back(c);
        }
    }
  }
  return out;
}

// Turns "%2B%2F" into "%2b%2f" and leaves letters outside the escapes alone. The bound at + 2
// keeps both digits inside the string, so a "%" with fewer than two characters after it ends the
// loop.
std::string lower_hex_escapes(std::string encoded) {
  for (std::size_t at = encoded.find('%'); at != std::string::npos && at + 2 < encoded.size();
       at = encoded.find('%', at + 3)) {
    for (std::size_t digit = at + 1; digit <= at + 2; ++digit) {
      if (encoded[digit] >= 'A' && encoded[digit] <= 'F') encoded[digit] = static_cast<char>(encoded[digit] - 'A' + 'a');
    }
  }
  return encoded;
}

struct KnownSecrets {
  std::mutex mutex;
  std::vector<std::string> secrets;
};

KnownSecrets& known_secrets() {
  static KnownSecrets known;
  return known;
}

// `own` and every remembered secret (a secret remembered twice comes twice; the spellings are
// made distinct later).
std::vector<std::string> secrets_with(std::string_view own) {
  KnownSecrets& known = known_secrets();
  std::vector<std::string> secrets;
  {
    // The lock covers just the copy; expanding and replacing work on the caller's own vector, so
    // threads masking long texts do not hold each other up.
    const std::lock_guard lock(known.mutex);
    secrets = known.secrets;
  }
  // An empty secret must stay out: replace_all would find it at position 0 and never move on.
  if (!own.empty()) secrets.emplace_back(own);
  return secrets;
}

// The distinct spellings of the secrets, longest first, so that a spelling holding another (of
// the same secret or of another one) is replaced whole.
std::vector<std::string> spellings_of(const std::vector<std::string>& secrets) {
  std::vector<std::string> spellings;
  for (const std::string& secret : secrets) {
    spellings.push_back(secret);
    spellings.push_back(json_escaped(secret, false));
    spellings.push_back(json_escaped(secret, true));
    spellings.push_back(http::percent_encode(secret));
    spellings.push_back(lower_hex_escapes(spellings.back()));
  }
  // Ties are broken by byte order so that equal spellings become neighbours, which std::unique
  // needs to drop them. A secret without characters to escape yields its plain spelling several
  // times over.
  std::ranges::sort(spellings, [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() > b.size() : a < b;
  });
  spellings.erase(std::unique(spellings.begin(), spellings.end()), spellings.end());
  return spellings;
}

// Goes left to right over a view of `text`, so "sk-1sk-1" gives two masks in a row. `needle` must
// not be empty. The view stays valid because `text` is not changed while the result is built.
std::string replace_all(std::string text, std::string_view needle) {
  if (text.find(needle) == std::string::npos) return text;
  std::string masked;
  std::string_view rest = text;
  for (auto at = rest.find(needle); at != std::string_view::npos; at = rest.find(needle)) {
    masked.append(rest.substr(0, at)).append(kRedacted);
    rest.remove_prefix(at + needle.size());
  }
  return masked.append(rest);
}

void mask_in_place(std::optional<std::string>& text, std::string_view secret) {
  if (text) *text = mask_secret(std::move(*text), secret);
}

}  // namespace

std::shared_ptr<const void> remember_secret(std::string_view secret) {
  if (secret.empty()) return nullptr;
  KnownSecrets& known = known_secrets();
  {
    // Released before the handle is built: should its allocation fail, shared_ptr runs the deleter
    // at once, and the deleter takes this same mutex.
    const std::lock_guard lock(known.mutex);
    known.secrets.emplace_back(secret);
  }
  // One entry per handle: a key two providers hold stays known until both are gone.
  return std::shared_ptr<const void>(&known, [secret = std::string(secret)](const void*) {
    KnownSecrets& secrets = known_secrets();
    const std::lock_guard lock(secrets.mutex);
    // Removes one entry of equal value. Which of several equal ones goes makes no difference, as
    // their number is what keeps the secret known.
    if (auto at = std::ranges::find(secrets.secrets, secret); at != secrets.secrets.end()) secrets.secrets.erase(at);
  });
}

std::string mask_secret(std::string text, std::string_view secret) {
  if (text.empty()) return text;
  for (const auto& spelling : spellings_of(secrets_with(secret))) text = replace_all(std::move(text), spelling);
  return text;
}

LlmError mask_secret(const LlmError& error, std::string_view secret) {
  switch (error.kind()) {
    // Rebuilt from text(), not message(): the latter carries the "API error: " prefix, which would
    // then appear twice.
    case LlmError::Kind::Api: return LlmError::api(mask_secret(error.text(), secret));
    case LlmError::Kind::Auth: return LlmError::auth(mask_secret(error.text(), secret));
    case LlmError::Kind::Network: break;
  }
  const auto& cause = *error.http_error();
  auto text = mask_secret(cause.message(), secret);
  // A timeout goes through its own factory so that the rebuilt error still tells which timeout it
  // was.
  if (const auto which = cause.timeout_kind()) return LlmError::network(http::HttpError::timeout(*which, std::move(text)));
  return LlmError::network(http::HttpError(cause.kind(), std::move(text)));
}

void mask_secret(LlmStreamEvent& event, std::string_view secret) {
  if (auto* error = std::get_if<stream::Error>(&event)) {
    error->text = mask_secret(std::move(error->text), secret);
  } else if (auto* refusal = std::get_if<stream::Refusal>(&event)) {
    mask_in_place(refusal->category, secret);
    mask_in_place(refusal->explanation, secret);
  }
}

std::optional<LlmStreamEvent> RedactingStream::next() {
  auto event = inner_->next();
  // The remembered secrets are read anew for each item, so a key remembered while the stream runs
  // is masked from the next item on.
  if (event) mask_secret(*event, secret_);
  return event;
}

ChatResult redact_chat_result(ChatResult result, std::string_view secret) {
  if (!result) return std::unexpected(mask_secret(result.error(), secret));
  return std::make_unique<RedactingStream>(std::move(*result), std::string(secret));
}

RetryCallback redact_retry_status(const RetryCallback& on_status, std::string_view secret) {
  if (!on_status) return {};
  // The secret is copied into the callback, since the viewed characters may be gone by the time a
  // retry is reported. The notice is const, so the reason is masked in a copy.
  return [&on_status, secret = std::string(secret)](const RetryStatus& status) {
    auto shown = status;
    shown.reason = mask_secret(std::move(shown.reason), secret);
    on_status(shown);
  };
}

}  // namespace zarn::llm
