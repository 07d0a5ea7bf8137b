#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "core/persistence/error.hpp"
#include "core/persistence/session_file.hpp"

// Reading session files back: strict about the kind of every value and about required fields,
// lenient about keys it does not know.
//
//   auto file = load_session_file(sessions / "5c0e9a1b.toml");
//   if (!file) show("Failed to load session 5c0e9a1b: " + file.error().message());
namespace zarn::core::persistence {

// Io when the file cannot be read or is not UTF-8 ("stream did not contain valid UTF-8"); Toml
// for every syntax, kind, range or missing-field failure, laid out with line, column and caret.
[[nodiscard]] std::expected<SessionFile, PersistenceError> load_session_file(const std::filesystem::path& path);

// Larger files are refused unread (Io, "larger than … bytes"): a meeting's file stays far below.
inline constexpr std::size_t kMaxSessionFileBytes = std::size_t{256} << 20;

// What a listing shows of a file: its [session] table, its first user message and how many
// messages it holds, read without keeping the conversation.
struct SessionOutline {
  SessionMeta session;
  std::optional<std::string> first_user_content;
  std::size_t message_count = 0;
  bool operator==(const SessionOutline&) const = default;
};

// Fails exactly where load_session_file fails, and agrees with what it loads.
[[nodiscard]] std::expected<SessionOutline, PersistenceError> load_session_outline(const std::filesystem::path& path);
SessionOutline outline_of(const SessionFile& file);

}  // namespace zarn::core::persistence
