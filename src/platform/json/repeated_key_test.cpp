#include "platform/json/repeated_key.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

namespace zarn::platform::json {
namespace {

TEST(FirstRepeatedKey, FindsAKeyGivenTwiceInOneObjectAtAnyDepth) {
  const std::pair<std::string_view, std::optional<std::string>> cases[] = {
      {R"({"a":1,"b":2})", std::nullopt},
      {R"({"file_path":"a","file_path":"b"})", "file_path"},
      {R"({"a":1,"b":{"a":2}})", std::nullopt},                   // the same key in another object
      {R"({"a":{"x":1},"b":{"x":2}})", std::nullopt},             // siblings do not share keys
      {R"({"a":[{"k":1,"k":2}]})", "k"},                          // inside an array inside an object
      {R"([1,{"b":{"c":true,"c":false}}])", "c"},
      {R"({"a":1,"b":2,"a":3,"b":4})", "a"},                      // the first repeat met
      {R"({"\u0061":1,"a":2})", "a"},                            // the same key, escaped once
      {R"({"a":1,"A":2})", std::nullopt},
      {R"({"a":1,"a":)", std::nullopt},                           // not a document
      {"", std::nullopt},
  };
  for (const auto& [text, key] : cases) EXPECT_EQ(first_repeated_key(text), key) << text;
}

}  // namespace
}  // namespace zarn::platform::json
