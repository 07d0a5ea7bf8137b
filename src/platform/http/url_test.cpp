#include "platform/http/url.hpp"

#include <gtest/gtest.h>

#include "platform/http/status.hpp"

namespace zarn::platform::http {
namespace {

TEST(ParseUrl, ReadsTheParts) {
  const auto url = parse_url("https://user:pw@Example.COM:8443/a/b%20c?x=1&y=%20#frag");
  ASSERT_TRUE(url.has_value()) << url.error().message();
  EXPECT_EQ(url->scheme, "https");
  EXPECT_EQ(url->host, "Example.COM");
  EXPECT_EQ(url->port, 8443);
  EXPECT_EQ(url->path, "/a/b%20c");
  EXPECT_EQ(url->query, "x=1&y=%20");
}

TEST(ParseUrl, NormalisesAndFillsDefaults) {
  struct Case {
    const char* input;
    const char* host;
    std::uint16_t port;
    const char* path;
    const char* text;
  };
  for (const auto& c : {
           Case{"HTTPS://example.com", "example.com", 443, "/", "https://example.com/"},
           Case{"http://example.com?q", "example.com", 80, "/", "http://example.com/?q"},
           Case{"https://example.com/../a/./b", "example.com", 443, "/a/b", "https://example.com/a/b"},
           Case{"http://[::1]:8080/x", "[::1]", 8080, "/x", "http://[::1]:8080/x"},
           Case{"https://host@evil.example/", "evil.example", 443, "/", "https://host@evil.example/"},
       }) {
    const auto url = parse_url(c.input);
    ASSERT_TRUE(url.has_value()) << c.input;
    EXPECT_EQ(url->host, c.host) << c.input;
    EXPECT_EQ(url->port, c.port) << c.input;
    EXPECT_EQ(url->path, c.path) << c.input;
    EXPECT_EQ(url->text, c.text) << c.input;
    // The normalised text reads back the same.
    EXPECT_EQ(parse_url(url->text)->text, url->text) << c.input;
  }
}

TEST(ParseUrl, RejectsWhatCannotBeSent) {
  for (const char* input : {"", "example.com", "ftp://example.com/", "https://exa mple.com/?key=secret",
                            "https://example.com:99999/", "mailto:someone@example.com"}) {
    const auto url = parse_url(input);
    ASSERT_FALSE(url.has_value()) << input;
    EXPECT_EQ(url.error().kind(), ErrorKind::InvalidRequest) << input;
    EXPECT_EQ(url.error().message().find("secret"), std::string::npos) << url.error().message();
  }
}

TEST(RedactUrl, DropsUserInformationQueryAndFragment) {
  struct Case {
    const char* input;
    const char* expected;
  };
  for (const auto& c : {
           Case{"https://example.com/v1/models?key=secret", "https://example.com/v1/models"},
           Case{"https://user:secret@example.com:8443/a#secret", "https://example.com:8443/a"},
           Case{"https://example.com/a@b/c?x", "https://example.com/a@b/c"},
           Case{"https://a@b@example.com/", "https://example.com/"},
           Case{"https://user:secret@example.com?key=secret", "https://example.com"},
           Case{"not a url ?key=secret", "not a url "},
           Case{"user:secret@host/path", "host/path"},
           Case{"https://example.com/plain", "https://example.com/plain"},
       }) {
    EXPECT_EQ(redact_url(c.input), c.expected) << c.input;
  }
}

TEST(PercentEncode, KeepsOnlyUnreservedCharacters) {
  EXPECT_EQ(percent_encode("AZaz09-._~"), "AZaz09-._~");
  EXPECT_EQ(percent_encode("a b/c?d=e&f+g#h%"), "a%20b%2Fc%3Fd%3De%26f%2Bg%23h%25");
  EXPECT_EQ(percent_encode("caf\xC3\xA9"), "caf%C3%A9");
  EXPECT_EQ(percent_encode(std::string_view("\0\xFF", 2)), "%00%FF");
  EXPECT_EQ(percent_encode(""), "");
}

TEST(StatusText, CodeAndReasonPhrase) {
  EXPECT_EQ(status_text(200), "200 OK");
  EXPECT_EQ(status_text(404), "404 Not Found");
  EXPECT_EQ(status_text(429), "429 Too Many Requests");
  EXPECT_EQ(status_text(503), "503 Service Unavailable");
  EXPECT_EQ(status_text(599), "599 <unknown status code>");
}

}  // namespace
}  // namespace zarn::platform::http
