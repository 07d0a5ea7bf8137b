/*
 * Checks loading of the libcurl function table, first with libraries that cannot supply it and
 * then through the shared accessor. The failure cases call load_curl_api directly, since curl_api
 * would keep its first outcome for the whole process.
 */
#include "platform/http/curl_api.hpp"

#include "platform/http/client.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zarn::platform::http::detail {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(CurlApi, AMissingLibraryIsAnErrorNamingIt) {
  const auto api = load_curl_api("libzarn-no-such-library.so.4");
  ASSERT_FALSE(api.has_value());
  EXPECT_EQ(api.error().kind(), ErrorKind::Other);
  EXPECT_THAT(api.error().message(),
              AllOf(StartsWith("failed to load libcurl: "), HasSubstr("libzarn-no-such-library.so.4")));
}

TEST(CurlApi, ALibraryWithoutTheFunctionsIsAnErrorNamingTheFirstMissing) {
  // The C library opens but exports no curl functions, and global_init heads the function list, so
  // that is the name expected in the error.
  const auto api = load_curl_api("libc.so.6");
  ASSERT_FALSE(api.has_value());
  EXPECT_THAT(api.error().message(),
              AllOf(StartsWith("failed to load libcurl: "), HasSubstr("curl_global_init")));
}

TEST(CurlApi, TheSharedTableIsCompleteAndWorks) {
  const auto api = curl_api();
  ASSERT_TRUE(api.has_value()) << api.error().message();
  const CurlApi& curl = **api;
#define ZARN_HTTP_CURL_CHECK(name) EXPECT_NE(curl.name, nullptr) << #name;
  ZARN_HTTP_CURL_FUNCTIONS(ZARN_HTTP_CURL_CHECK)
#undef ZARN_HTTP_CURL_CHECK
  EXPECT_STREQ(curl.easy_strerror(CURLE_OK), "No error");
  // Comparing addresses shows that a second call hands out the same table rather than an equal
  // copy.
  EXPECT_EQ(curl_api().value(), &curl);
}

TEST(CurlApi, APreloadLeavesTheSameTable) {
  { const auto warming = preload_http(); }
  const auto api = curl_api();
  ASSERT_TRUE(api.has_value()) << api.error().message();
  EXPECT_EQ(curl_api().value(), *api);
}

}  // namespace
}  // namespace zarn::platform::http::detail
