#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "core/persistence/session_file.hpp"
#include "llm/long_answer_test_support.hpp"

namespace zarn::core::persistence {
namespace {

// A session holding a long answer as the provider's blocks, against the bytes kept from before
// the block writer was our own: a session file must not change by a byte when its writing does.
TEST(SessionFileBytes, ALongAnswerHeldInItsBlocksIsSavedAsItAlwaysWas) {
  const auto history = llm::test::long_answer_with_image();
  SessionFile file = build_session_file({"alice", "bob"}, "5c0e9a1b", "/home/dev/shop", history,
                                        Timestamp(std::chrono::seconds(1746518400)), {});
  file.session.updated_at = Timestamp(std::chrono::seconds(1746518460));
  const std::string path = std::string(ZARN_SOURCE_DIR) + "/src/core/persistence/testdata/long_answer_session.toml";
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in);
  std::ostringstream kept;
  kept << in.rdbuf();
  EXPECT_TRUE(session_file_text(file) == kept.str()) << "differs from the kept bytes";
}

}  // namespace
}  // namespace zarn::core::persistence
