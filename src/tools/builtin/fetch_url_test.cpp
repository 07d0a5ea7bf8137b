/*
 * Tests fetch_url at two levels. The parameterised tables call the host and normalising functions
 * directly, without a network, while the server fixture sends real HTTPS requests through the tool
 * to a loopback server and checks what comes back. Before each test body the fixture has generated
 * a certificate, given its file to the tool as the CA to trust, registered the routes and started
 * the server. An HTTP error status or a redirect to another host arrives as a ToolResponse with
 * is_error set; bad arguments, a failed connection or endless redirects arrive as a ToolError.
 */
#include "tools/builtin/fetch_url.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "support/loopback_server.hpp"
#include "support/tls_certificate.hpp"
#include "tools/builtin/fetch_url_test_support.hpp"
#include "tools/tool_call_test_support.hpp"

namespace zarn::tools::builtin {
namespace {

using namespace std::chrono_literals;
using testing::args;
using testing::call_tool;

struct HostCase {
  const char* url;
  // nullopt stands for a URL that yields no host, which is also the answer when normalising the
  // URL fails.
  std::optional<std::string> host;
};

class FetchUrlHostTest : public ::testing::TestWithParam<HostCase> {};

TEST_P(FetchUrlHostTest, IsTheHostTheRequestReaches) {
  EXPECT_EQ(fetch_url_host(GetParam().url), GetParam().host) << GetParam().url;
}

// What stands before an "@" is user information, so the host is what follows it, even when the
// first part looks like a domain with a port. Port, path, query and fragment are dropped, as is
// one final dot, while letter case stays as written. A scheme counts only at the front: one inside
// a query leaves the host alone. The shortened hexadecimal IPv4 form comes out as four decimal
// parts, so a rule on the plain address also meets it.
INSTANTIATE_TEST_SUITE_P(Urls, FetchUrlHostTest, ::testing::Values(
    HostCase{"https://good.com:x@evil.com/", "evil.com"},
    HostCase{"https://good.com@evil.com:443/", "evil.com"},
    // Browsers read a backslash as a slash; the client, which decides, reads user information.
    HostCase{"https://evil.com\\@good.com/", "good.com"},
    HostCase{"example.com", "example.com"},
    HostCase{"  http://user@Example.COM:8080/p?q=1#f  ", "Example.COM"},
    HostCase{"HTTPS://example.com./a", "example.com"},
    HostCase{"example.com?x=https://other.org/", "example.com"},
    HostCase{"https://[::1]:8080/", "[::1]"},
    HostCase{"https://0x7f.1/", "127.0.0.1"},
    HostCase{"https://", std::nullopt},
    HostCase{"   ", std::nullopt}));

struct NormalizeCase {
  const char* url;
  const char* normalized;  // or the InvalidArguments text
  bool ok;
};

class NormalizeFetchUrlTest : public ::testing::TestWithParam<NormalizeCase> {};

TEST_P(NormalizeFetchUrlTest, Normalizes) {
  const NormalizeCase& c = GetParam();
  const auto got = normalize_fetch_url(c.url);
  if (c.ok) {
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(*got, c.normalized);
  } else {
    ASSERT_FALSE(got.has_value()) << *got;
    // Compares the whole error, so the kind has to be InvalidArguments as well as the text being
    // equal.
    EXPECT_EQ(got.error(), ToolError::invalid_arguments(c.normalized));
  }
}

INSTANTIATE_TEST_SUITE_P(Urls, NormalizeFetchUrlTest, ::testing::Values(
    NormalizeCase{"  example.com/a \n", "https://example.com/a", true},
    NormalizeCase{"http://example.com/a", "https://example.com/a", true},
    NormalizeCase{"HTTP://example.com", "https://example.com", true},
    NormalizeCase{"Https://example.com", "https://example.com", true},
    NormalizeCase{"https://example.com/x?y", "https://example.com/x?y", true},
    NormalizeCase{" \t ", "URL cannot be empty", false},
    NormalizeCase{"https://", "invalid URL: cannot extract host from 'https://'", false},
    NormalizeCase{"http://", "invalid URL: cannot extract host from 'https://'", false},
    NormalizeCase{"ftp://x.org", "https://ftp://x.org", true},
    NormalizeCase{"https://:443/", "invalid URL: cannot extract host from 'https://:443/'", false},
    NormalizeCase{"https://a b/", "invalid URL: cannot extract host from 'https://a b/'", false}));

// An HTTPS server on 127.0.0.1 whose certificate the tool trusts through its options.
class FetchUrlServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A proxy from the environment must not carry the loopback requests away.
    ::setenv("no_proxy", "127.0.0.1,localhost", 1);
    // The members are initialised before SetUp runs, so a failed generation shows up here, before
    // the certificate is dereferenced. A fatal failure in SetUp keeps the test body from running.
    ASSERT_TRUE(certificate.has_value()) << certificate.error();
    server.emplace(*certificate);
    // Title and script must vanish from the converted text; heading, list and preformatted block
    // must survive as the Markdown in kPage.
    server->get("/page", [](const auto&, auto& res) {
      res.set_content("<html><head><title>t</title><script>var x;</script></head><body>"
                      "<h1>Fetched</h1><ul><li>one</li><li>two</li></ul><pre>code();\n</pre></body></html>",
                      "text/html");
    });
    server->get("/missing", [](const auto&, auto& res) {
      res.status = 404;
      res.set_content("<p>gone</p>", "text/html");
    });
    // The number in the path is the body's length in bytes, which lets a test ask for sizes just
    // at and just over the limit.
    server->get("/bytes/(\\d+)", [](const auto& req, auto& res) {
      res.set_content(std::string(std::stoul(req.matches[1]), 'a'), "text/plain");
    });
    // 1048575 single bytes and one two-byte character make 1048577 bytes, so a cut at 1048576
    // falls between the character's two bytes.
    server->get("/cut-character", [](const auto&, auto& res) {
      res.set_content(std::string(1048575, 'a') + "\xC3\xA9", "text/plain");
    });
    server->get("/wide", [](const auto&, auto& res) { res.set_content("\xC3\xA9\xC3\xA9\xC3\xA9", "text/plain"); });
    server->get("/relative", [](const auto&, auto& res) { res.set_redirect("page", 302); });
    // The port is read when a request arrives, not when the route is registered, since the server
    // starts only at the end of SetUp.
    server->get("/plain-http", [this](const auto&, auto& res) {
      res.set_redirect("http://127.0.0.1:" + std::to_string(server->port()) + "/page", 301);
    });
    // "localhost" reaches this same server under another host name, so a wrongly followed redirect
    // would show up among its recorded requests.
    server->get("/away", [this](const auto&, auto& res) {
      res.set_redirect("https://localhost:" + std::to_string(server->port()) + "/secret", 302);
    });
    server->get("/secret", [](const auto&, auto& res) { res.set_content("secret", "text/plain"); });
    server->get("/loop", [](const auto&, auto& res) { res.set_redirect("/loop", 307); });
    // The pause is far longer than the 5 seconds the stop test allows, so a quick end there cannot
    // come from this response.
    server->get("/slow", [this](const auto&, auto& res) {
      server->pause_for(20s);
      res.set_content("late", "text/plain");
    });
    ASSERT_TRUE(server->start());
  }

  // Needs the server that SetUp creates. Passing "http" as the scheme still names the HTTPS port,
  // so such a URL works only because the tool upgrades it.
  std::string url(std::string_view path, std::string_view scheme = "https") const {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(server->port()) + std::string(path);
  }

  ToolResult fetch(const std::string& target) { return call_tool(tool, args({{"url", target}})); }

  // Declared before the tool, whose initialiser reads it; members are initialised in order of
  // declaration.
  std::expected<zarn::test::TlsCertificate, std::string> certificate = zarn::test::TlsCertificate::generate();
  std::optional<zarn::test::LoopbackServer> server;
  FetchUrlTool tool{FetchOptions{.ca_file = certificate ? std::optional(certificate->cert_file()) : std::nullopt}};
};

// 39 characters long, which is the count the tool's closing note gives for this page.
constexpr std::string_view kPage = "# Fetched\n\n- one\n- two\n\n```\ncode();\n```";

TEST_F(FetchUrlServerTest, UpgradesHttpAndConvertsThePage) {
  const auto result = fetch(url("/page", "http"));
  ASSERT_TRUE(result.has_value()) << result.error().message();
  EXPECT_EQ(result->content, std::string(kPage) + "\n\n(39 chars)");
  EXPECT_FALSE(result->is_error);
  EXPECT_TRUE(result->images.empty());
  const auto requests = server->requests();
  ASSERT_EQ(requests.size(), 1u);
  // The header is compared whole, so a change of the version it carries has to be made here too.
  EXPECT_EQ(requests[0].header("User-Agent"), "zarn-cli/0.1.0");
}

TEST_F(FetchUrlServerTest, ErrorStatusNamesItsReasonAndTheUrl) {
  const auto result = fetch(url("/missing", "HTTP"));
  ASSERT_TRUE(result.has_value()) << result.error().message();
  // The request was written with "HTTP", yet the message names the "https" form: errors quote the
  // normalised URL, not the one given.
  EXPECT_EQ(*result, (ToolResponse{"HTTP 404 Not Found when fetching '" + url("/missing") + "'", {}, true}));
}

// The limit counts bytes of the body, the closing note counts characters of the text. The notice
// adds 50 characters, so a cut body gives 1048576 + 50 = 1048626, however long the original was.
// In the split-character case the replacement character counts as one: 1048575 + 1 + 50 is the
// same sum. Three two-byte characters count as 3, not 6.
TEST_F(FetchUrlServerTest, BodyIsCutAfterOneMebibyte) {
  const std::string notice = "\n\n[Content truncated: response exceeded 1MB limit]";
  struct Case {
    std::string path;
    std::string content;
  };
  const Case cases[] = {
      {"/bytes/1048576", std::string(1048576, 'a') + "\n\n(1048576 chars)"},
      {"/bytes/1048577", std::string(1048576, 'a') + notice + "\n\n(1048626 chars)"},
      {"/bytes/3000000", std::string(1048576, 'a') + notice + "\n\n(1048626 chars)"},
      // The character cut at the limit becomes U+FFFD.
      {"/cut-character", std::string(1048575, 'a') + "\xEF\xBF\xBD" + notice + "\n\n(1048626 chars)"},
      {"/wide", "\xC3\xA9\xC3\xA9\xC3\xA9\n\n(3 chars)"},
  };
  for (const Case& c : cases) {
    const auto result = fetch(url(c.path));
    ASSERT_TRUE(result.has_value()) << c.path << ": " << result.error().message();
    EXPECT_FALSE(result->is_error) << c.path;
    EXPECT_TRUE(result->content == c.content) << c.path << " ends in: " << result->content.substr(result->content.size() - 80);
  }
}

// A relative target is resolved against the current URL, and a redirect to plain http is upgraded
// like a URL from the caller; otherwise it would speak plain HTTP to the TLS port.
TEST_F(FetchUrlServerTest, FollowsRedirectsOnTheSameHost) {
  for (const std::string path : {"/relative", "/plain-http"}) {
    const auto result = fetch(url(path));
    ASSERT_TRUE(result.has_value()) << path << ": " << result.error().message();
    EXPECT_EQ(result->content, std::string(kPage) + "\n\n(39 chars)") << path;
  }
}

TEST_F(FetchUrlServerTest, RedirectToAnotherHostIsReportedNotFollowed) {
  const auto result = fetch(url("/away"));
  ASSERT_TRUE(result.has_value()) << result.error().message();
  const std::string target = "https://localhost:" + std::to_string(server->port()) + "/secret";
  EXPECT_EQ(*result, (ToolResponse{"HTTP 302 Found when fetching '" + url("/away") + "': redirected to '" + target +
                                       "' on another host; call fetch_url with that URL to follow it",
                                   {},
                                   true}));
  // The message alone would not prove that nothing was sent, so the server's own record is checked
  // as well.
  for (const auto& request : server->requests()) EXPECT_NE(request.path, "/secret");
}

TEST_F(FetchUrlServerTest, EndlessRedirectsFail) {
  const auto result = fetch(url("/loop"));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(),
            ToolError::execution_failed("failed to fetch '" + url("/loop") + "': more than 10 redirects"));
}

TEST_F(FetchUrlServerTest, ConnectionFailureNamesTheUrl) {
  // Built while the server is still running, so the port is one that was really in use and is
  // closed by the time of the fetch.
  const std::string closed = url("/page");
  server->stop();
  const auto result = fetch(closed);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, ToolError::Kind::ExecutionFailed);
  EXPECT_TRUE(result.error().detail.starts_with("failed to fetch '" + closed + "': ")) << result.error().detail;
}

TEST_F(FetchUrlServerTest, UntrustedCertificateFails) {
  // Without a CA file the generated certificate has no trusted issuer, so the same URL that works
  // with the fixture's tool must fail.
  const FetchUrlTool system_store;
  const auto result = call_tool(system_store, args({{"url", url("/page")}}));
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().detail.starts_with("failed to fetch '" + url("/page") + "': ")) << result.error().detail;
}

TEST_F(FetchUrlServerTest, StopEndsAWaitingRequest) {
  ToolOperation operation = tool.call(args({{"url", url("/slow")}}), ToolCallContext{});
  std::stop_source stop;
  // Stops the operation only once the server has seen the request, so the stop meets a waiting
  // transfer and not one yet to begin. The operation itself runs on the test's thread. Being
  // declared after the stop source, the thread is joined before the source it refers to is
  // destroyed.
  std::jthread stopper([&] {
    server->wait_for_requests(1, 5s);
    stop.request_stop();
  });
  const auto started = std::chrono::steady_clock::now();
  const auto result = operation(stop.get_token());
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().detail.starts_with("failed to fetch '" + url("/slow") + "': ")) << result.error().detail;
}

TEST(FetchUrlArgumentsTest, BadArgumentsAreRefusedBeforeAnyRequest) {
  const FetchUrlTool tool;
  struct Case {
    const char* json;
    ToolError::Kind kind;
    const char* detail;  // empty: any text
  };
  // Covers a missing field, a wrong type, a blank URL and arguments given by position in an array.
  // No server is running, so these errors must come from the arguments alone.
  const Case cases[] = {
      {"{}", ToolError::Kind::InvalidArguments, ""},
      {"{\"url\": 5}", ToolError::Kind::InvalidArguments, ""},
      {"{\"url\": \"  \"}", ToolError::Kind::InvalidArguments, "URL cannot be empty"},
      {"[\"https://\"]", ToolError::Kind::InvalidArguments, "invalid URL: cannot extract host from 'https://'"},
  };
  for (const Case& c : cases) {
    const auto result = call_tool(tool, std::string_view(c.json));
    ASSERT_FALSE(result.has_value()) << c.json;
    EXPECT_EQ(result.error().kind, c.kind) << c.json;
    if (*c.detail) {
      EXPECT_EQ(result.error().detail, c.detail) << c.json;
    }
  }
}

TEST(FetchUrlToolTest, AlwaysNeedsApproval) {
  const FetchUrlTool tool;
  EXPECT_EQ(tool.name(), "fetch_url");
  EXPECT_EQ(tool.label(), "fetch_url");
  EXPECT_TRUE(tool.needs_approval());
}

}  // namespace
}  // namespace zarn::tools::builtin
