/*
 * Checks when SharedText shares its string, when it copies and when it moves. Addresses from
 * data() and owner counts from SharedTextProbe tell these apart, since equal contents alone would
 * look the same in each case. The last test repeats the copying on four threads.
 */
#include "platform/text/shared_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/text/shared_text_test_support.hpp"

namespace zarn::platform::text {
namespace {

TEST(SharedText, CopiesShareOneStringUntilOneChanges) {
  const std::string long_text(1 << 20, 'x');
  SharedText original = long_text;
  SharedText copy = original;
  EXPECT_EQ(original.data(), copy.data());
  EXPECT_EQ(SharedTextProbe::owners(original), 2);

  // With two owners the append detaches copy first, which leaves original as the sole owner of the
  // old string.
  copy += "!";
  EXPECT_NE(original.data(), copy.data());
  EXPECT_EQ(original, long_text);
  EXPECT_EQ(copy.size(), long_text.size() + 1);
  EXPECT_EQ(SharedTextProbe::owners(original), 1);

  // A sole owner changes its text in place.
  const char* before = copy.data();
  // The reference from edit() is used at once; a later copy of the text would share the string it
  // points to.
  copy.edit().back() = '?';
  EXPECT_EQ(copy.data(), before);
  EXPECT_TRUE(copy.ends_with("x?"));
}

TEST(SharedText, TakeMovesOutOnlyWhatNobodyElseHolds) {
  // A hundred characters are too long for the string object's own storage, so a move hands over
  // the heap buffer and the address stays the same.
  SharedText alone = std::string(100, 'a');
  const char* bytes = alone.data();
  std::string taken = alone.take();
  EXPECT_EQ(taken.data(), bytes);
  EXPECT_TRUE(alone.empty());

  SharedText shared = std::string(100, 'b');
  SharedText other = shared;
  // A second owner makes take() copy, so other must still read the full text.
  taken = shared.take();
  EXPECT_EQ(taken, std::string(100, 'b'));
  EXPECT_EQ(other, taken);
  EXPECT_TRUE(shared.empty());
}

TEST(SharedText, ReadsAndComparesLikeItsString) {
  const SharedText empty;
  EXPECT_TRUE(empty.empty());
  EXPECT_EQ(empty, "");
  EXPECT_EQ(SharedTextProbe::owners(empty), 0);
  EXPECT_STREQ(empty.c_str(), "");

  const SharedText text = "hello world";
  EXPECT_EQ(text, std::string("hello world"));
  EXPECT_EQ(text, std::string_view("hello world"));
  EXPECT_EQ(text, SharedText(std::string("hello world")));
  EXPECT_NE(text, "hello");
  EXPECT_EQ(text.find("world"), 6U);
  EXPECT_TRUE(text.starts_with("hello") && text.contains("o w"));
  EXPECT_EQ(text.substr(6), "world");
  EXPECT_EQ("[user] " + text, "[user] hello world");
  EXPECT_EQ(text + "!", "hello world!");
  EXPECT_EQ(fmt::format("<{}>", text), "<hello world>");
}

// Owners on several threads each copy and drop the text; the one string stays intact.
TEST(SharedText, CopiesOnSeveralThreadsLeaveTheTextIntact) {
  const SharedText text = std::string(4096, 'z');
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    // Capturing by reference adds no owner; text outlives the threads because they are joined
    // below.
    threads.emplace_back([&text] {
      for (int round = 0; round < 1000; ++round) {
        SharedText copy = text;
        copy += "tail";
        ASSERT_EQ(copy.size(), 4100U);
      }
    });
  }
  // The count is exact only after the joins, when the threads' copies are gone.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(text, std::string(4096, 'z'));
  EXPECT_EQ(SharedTextProbe::owners(text), 1);
}

}  // namespace
}  // namespace zarn::platform::text
