#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/http/client.hpp"
#include "platform/http/client_test_support.hpp"
#include "support/tls_certificate.hpp"

namespace zarn::platform::http {
namespace {

using namespace std::chrono_literals;
using testing::direct;
using zarn::test::LoopbackServer;

struct HeaderCase {
  const char* name;
  Header header;
};

class HttpClientHeaderInjection : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(HttpClientHeaderInjection, RefusedBeforeAnyConnection) {
  LoopbackServer server;
  server.get("/", [](const auto&, auto& res) { res.set_content("ok", "text/plain"); });
  ASSERT_TRUE(server.start());

  Request bad = direct(server.url("/"));
  bad.headers = {{"X-Fine", "fine"}, GetParam().header};
  const auto refused = HttpClient().send(bad);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), ErrorKind::InvalidRequest);
  EXPECT_EQ(refused.error().message().find("secret"), std::string::npos) << refused.error().message();

  // Requests are recorded before they are answered, so once this one is answered the server has
  // seen everything that reached it.
  ASSERT_TRUE(HttpClient().send(direct(server.url("/"))).has_value());
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_FALSE(seen[0].header("X-Fine").has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Values, HttpClientHeaderInjection,
    ::testing::Values(HeaderCase{"crlf", {"X-Key", "secret\r\nX-Injected: 1"}},
                      HeaderCase{"lf", {"X-Key", "secret\nmore"}},
                      HeaderCase{"cr", {"X-Key", "secret\rmore"}},
                      HeaderCase{"nul", {"X-Key", std::string("secret\0more", 11)}},
                      HeaderCase{"name_with_space", {"X Key", "secret"}},
                      HeaderCase{"name_with_colon", {"X-Key:", "secret"}},
                      HeaderCase{"empty_name", {"", "secret"}}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(HttpClientHeaderInjection, AnInvalidMethodIsRefused) {
  Request request = direct("http://127.0.0.1:1/");
  request.method = "GET /x HTTP/1.1\r\n";
  const auto refused = HttpClient().send(request);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), ErrorKind::InvalidRequest);
}

TEST(HttpClientSecrets, ErrorTextsNeverShowQueryOrUserInformation) {
  LoopbackServer server;
  server.get("/slow", [&](const auto&, auto& res) {
    server.pause_for(10s);
    res.set_content("late", "text/plain");
  });
  ASSERT_TRUE(server.start());

  std::vector<Request> requests;
  requests.push_back(direct("http://127.0.0.1:1/v1/models?key=secret"));                  // refused
  requests.push_back(direct("http://user:secret@127.0.0.1:1/v1/models"));                 // refused
  requests.push_back(direct("http://exa mple.com/v1?key=secret"));                        // unparsable
  requests.push_back(direct("ftp://127.0.0.1/?key=secret"));                              // wrong scheme
  requests.push_back(direct(server.url("/slow?alt=sse&key=secret")));                     // time-out
  requests.back().head_timeout = 100ms;
  requests.push_back(direct(server.url("/slow?key=secret")));                             // bad header
  requests.back().headers = {{"X", "a\nb"}};
  requests.push_back(direct("http://127.0.0.1:1/?key=secret"));                           // via a dead proxy
  requests.back().proxy = ProxySettings{.proxy = "http://127.0.0.1:1", .no_proxy = ""};

  for (const auto& request : requests) {
    const auto response = HttpClient().send(request);
    ASSERT_FALSE(response.has_value()) << request.url;
    EXPECT_EQ(response.error().message().find("secret"), std::string::npos) << response.error().message();
    EXPECT_FALSE(response.error().message().empty());
  }
}

class HttpClientTls : public ::testing::Test {
 protected:
  void SetUp() override {
    auto generated = zarn::test::TlsCertificate::generate();
    ASSERT_TRUE(generated.has_value()) << generated.error();
    certificate_.emplace(std::move(*generated));
    server_.emplace(*certificate_);
    server_->get("/secure", [](const auto&, auto& res) { res.set_content("over tls", "text/plain"); });
    ASSERT_TRUE(server_->start());
  }
  std::optional<zarn::test::TlsCertificate> certificate_;
  std::optional<LoopbackServer> server_;
};

TEST_F(HttpClientTls, WorksWithTheCaFile) {
  Request request = direct(server_->url("/secure"));
  ASSERT_TRUE(request.url.starts_with("https://"));
  request.ca_file = certificate_->cert_file();
  auto response = HttpClient().send(request);
  ASSERT_TRUE(response.has_value()) << response.error().message();
  EXPECT_EQ(response->status(), 200);
  auto body = response->read_all(1024);
  ASSERT_TRUE(body.has_value()) << body.error().message();
  EXPECT_EQ(body->bytes, "over tls");
}

TEST_F(HttpClientTls, AnUntrustedCertificateIsATlsError) {
  const auto response = HttpClient().send(direct(server_->url("/secure")));
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().kind(), ErrorKind::Tls) << response.error().message();
}

// Sets proxy variables for one test and puts the previous values back.
class ProxyEnvironment {
 public:
  ProxyEnvironment() {
    for (const char* name : kNames) {
      const char* value = std::getenv(name);
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
      unsetenv(name);
    }
  }
  ~ProxyEnvironment() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name, value->c_str(), 1);
      } else {
        unsetenv(name);
      }
    }
  }
  void set(const char* name, const std::string& value) { setenv(name, value.c_str(), 1); }

 private:
  static constexpr const char* kNames[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                           "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

class HttpClientProxy : public ::testing::Test {
 protected:
  void SetUp() override {
    for (auto* server : {&proxy_a_, &proxy_b_, &origin_}) {
      server->get(".*", [](const auto& req, auto& res) { res.set_content(req.target, "text/plain"); });
      ASSERT_TRUE(server->start());
    }
  }
  static Request from_environment(std::string url) {
    Request request;
    request.url = std::move(url);
    return request;
  }
  ProxyEnvironment env_;
  LoopbackServer proxy_a_, proxy_b_, origin_;
};

TEST_F(HttpClientProxy, UpperCaseHttpProxyIsHonoured) {
  env_.set("HTTP_PROXY", proxy_a_.url(""));
  auto response = HttpClient().send(from_environment("http://zarn-proxy-check.invalid/via?x=1"));
  ASSERT_TRUE(response.has_value()) << response.error().message();
  auto body = response->read_all(1024);
  ASSERT_TRUE(body.has_value());
  // A proxy receives the absolute URL.
  EXPECT_EQ(body->bytes, "http://zarn-proxy-check.invalid/via?x=1");
  EXPECT_EQ(proxy_a_.requests().size(), 1u);
}

TEST_F(HttpClientProxy, LowerCaseWinsOverUpperCase) {
  env_.set("http_proxy", proxy_a_.url(""));
  env_.set("HTTP_PROXY", proxy_b_.url(""));
  auto response = HttpClient().send(from_environment("http://zarn-proxy-check.invalid/"));
  ASSERT_TRUE(response.has_value()) << response.error().message();
  EXPECT_EQ(proxy_a_.requests().size(), 1u);
  EXPECT_TRUE(proxy_b_.requests().empty());
}

TEST_F(HttpClientProxy, UpperCaseNoProxyGoesDirect) {
  env_.set("ALL_PROXY", proxy_a_.url(""));
  env_.set("NO_PROXY", "127.0.0.1");
  auto response = HttpClient().send(from_environment(origin_.url("/direct")));
  ASSERT_TRUE(response.has_value()) << response.error().message();
  EXPECT_TRUE(proxy_a_.requests().empty());
  ASSERT_EQ(origin_.requests().size(), 1u);
  EXPECT_EQ(origin_.requests()[0].target, "/direct");
}

}  // namespace
}  // namespace zarn::platform::http
