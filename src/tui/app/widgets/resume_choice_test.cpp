/*
 * Checks resolve_resume with a table that pairs a request and a listing with the expected id and
 * warning, then with a listing that failed. The listings come from a helper that sets just the
 * ids, because the choice reads no other field of a session.
 */
#include "tui/app/widgets/resume_choice.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace zarn::tui::app {
namespace {

using core::persistence::PersistenceError;
using core::persistence::SessionSummary;
using Listing = std::expected<std::vector<SessionSummary>, PersistenceError>;

Listing sessions(std::initializer_list<const char*> ids) {
  std::vector<SessionSummary> rows;
  for (const char* id : ids) {
    SessionSummary row;
    row.id = id;
    rows.push_back(std::move(row));
  }
  return rows;
}

TEST(ResolveResume, ChoosesTheSessionOrSaysWhy) {
  struct Case {
    const char* name;
    ResumeRequest request;
    Listing listed;
    std::optional<std::string> id;
    std::optional<std::string> warning;
  };
  // The request column has two kinds of empty: a bare std::nullopt leaves the outer optional
  // empty, while std::optional<std::string>{} fills it with an empty inner one, which asks for the
  // newest session.
  const Case cases[] = {
      {"not asked", std::nullopt, sessions({"a1b2c3d4"}), std::nullopt, std::nullopt},
      {"newest", std::optional<std::string>{}, sessions({"ffff0000", "a1b2c3d4"}), "ffff0000", std::nullopt},
      {"none saved", std::optional<std::string>{}, sessions({}), std::nullopt,
       "No saved sessions found, starting new session"},
      {"ambiguous prefix", std::optional<std::string>{"a1b2"}, sessions({"a1b2c3d4", "a1b2ffff"}), std::nullopt,
       "Ambiguous session prefix 'a1b2', candidates: a1b2c3d4, a1b2ffff"},
      {"unique prefix", std::optional<std::string>{"a1b2c"}, sessions({"a1b2c3d4", "a1b2ffff"}), "a1b2c3d4",
       std::nullopt},
      {"exact beats prefix", std::optional<std::string>{"abc"}, sessions({"abcdef", "abc"}), "abc", std::nullopt},
      {"not found", std::optional<std::string>{"zzz"}, sessions({"a1b2c3d4"}), std::nullopt,
       "Session not found: zzz, starting new session"},
  };
  for (const auto& c : cases) {
    const ResumeChoice choice = resolve_resume(c.request, c.listed);
    EXPECT_EQ(choice.id, c.id) << c.name;
    EXPECT_EQ(choice.warning, c.warning) << c.name;
  }
}

TEST(ResolveResume, AListingFailureIsAWarning) {
  const Listing failed = std::unexpected(PersistenceError::io_errno(EACCES));
  // The failure is met before the wanted id is read, so a request without an id and one for "ab"
  // must end the same way.
  for (const ResumeRequest& request : {ResumeRequest{std::optional<std::string>{}}, ResumeRequest{std::optional<std::string>{"ab"}}}) {
    const ResumeChoice choice = resolve_resume(request, failed);
    EXPECT_FALSE(choice.id);
    ASSERT_TRUE(choice.warning);
    // What follows the prefix is the error's own message, so the comparison stops there.
    EXPECT_TRUE(choice.warning->starts_with("Failed to list sessions: ")) << *choice.warning;
  }
}

}  // namespace
}  // namespace zarn::tui::app
