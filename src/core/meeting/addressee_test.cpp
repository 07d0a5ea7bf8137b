#include "core/meeting/addressee.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zarn::core::meeting {
namespace {

// The replay reads back the names a submit wrote, one or several, in their order.
TEST(Addressee, TheSplitGivesBackTheJoinedNames) {
  const std::vector<std::vector<std::string>> lists = {{"alice"}, {"alice", "bob"}, {"b", "a", "carol"}};
  for (const auto& names : lists) {
    const std::string joined = join_addressee(names);
    EXPECT_EQ(split_addressee(joined), names) << joined;
  }
  EXPECT_EQ(join_addressee(std::vector<std::string>{"alice", "bob"}), "alice,bob");
  EXPECT_EQ(split_addressee("a,,b"), (std::vector<std::string>{"a", "", "b"}));
}

}  // namespace
}  // namespace zarn::core::meeting
