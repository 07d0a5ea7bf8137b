/*
 * Runs list_models against a loopback server and checks both the ids it returns and the requests
 * the server recorded. The fixture's options() points the default roots at that server, and
 * serve() gives every listing path the same body, so the path and headers of a recorded request
 * show which route was taken. One body often serves two routes, to show how differently they read
 * it. Failures are told apart by kind: Api for bad requests and statuses, Network for transport
 * and decoding.
 */
#include "llm/list_models/list_models.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/loopback_server.hpp"

namespace zarn::llm {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// One server answering every listing path with the body of the route under test.
class ListModelsTest : public ::testing::Test {
 protected:
  // Registers the handlers and starts the server, so a test calls it once, before its first
  // request. The handlers read body_ and status_ when a request arrives.
  void serve(std::string body, int status = 200) {
    body_ = std::move(body);
    status_ = status;
    for (const char* path : {"/v1/models", "/api/v1/models", "/v1beta/models", R"(/v1/projects/.*)"}) {
      server_.get(path, [this](const httplib::Request&, httplib::Response& res) {
        res.status = status_;
        res.set_content(body_, "application/json");
      });
    }
    ASSERT_TRUE(server_.start());
  }

  ModelListOptions options() const {
    ModelListOptions out;
    out.openai_root = server_.url("");
    // Differs from the loopback address on purpose: a base_url pointing at the test server then
    // counts as OpenAI-compatible, not official.
    out.openai_host = "api.openai.com";
    out.anthropic_root = server_.url("");
    out.gemini_root = server_.url("");
    // Ignores the location, which therefore shows up only in the request path.
    out.vertex_ai_root = [this](std::string_view) { return server_.url(""); };
    out.timeout = 2s;
    return out;
  }

  std::string root() const {
    std::string url = server_.url("");
    while (url.ends_with('/')) url.pop_back();
    return url;
  }

  test::LoopbackServer server_;
  std::string body_;
  int status_ = 200;
};

// The official filter drops "whisper-1" and "dall-e"; "omni-x" stays because the bare "o" prefix
// matches it as well as "o3".
constexpr std::string_view kOpenAiIds =
    R"({"data":[{"id":"gpt-5.4"},{"id":"o3"},{"id":"whisper-1"},{"id":"chatgpt-4o"},{"id":"omni-x"},{"id":"dall-e"}]})";

TEST_F(ListModelsTest, OpenAiKeepsItsChatFamiliesAndTheCompatibleRouteKeepsAll) {
  serve(std::string(kOpenAiIds));
  // No base_url: the official route (the default root stands for the official host here).
  auto official = list_models({.api_key = "sk-1", .base_url = std::nullopt, .vertex_project = std::nullopt,
                               .vertex_location = std::nullopt, .provider_type = config::ProviderType::OpenAi},
                              options());
  ASSERT_TRUE(official) << official.error().message();
  EXPECT_THAT(*official, ElementsAre("chatgpt-4o", "gpt-5.4", "o3", "omni-x"));

  // The trailing slash must be stripped before the "/v1" ending can be recognised.
  auto compatible = list_models({.api_key = "sk-1", .base_url = root() + "/api/v1/", .vertex_project = std::nullopt,
                                 .vertex_location = std::nullopt, .provider_type = config::ProviderType::OpenAi},
                                options());
  ASSERT_TRUE(compatible) << compatible.error().message();
  EXPECT_THAT(*compatible, ElementsAre("chatgpt-4o", "dall-e", "gpt-5.4", "o3", "omni-x", "whisper-1"));

  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, "/v1/models");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer sk-1");
  // A root ending in "/v1" gets only "/models".
  EXPECT_EQ(requests[1].path, "/api/v1/models");
}

TEST_F(ListModelsTest, GeminiStripsThePrefixDropsOtherFamiliesAndKeepsTheKeyOutOfErrors) {
  // The last name has no "models/" prefix and must still be kept.
  serve(R"({"models":[{"name":"models/gemini-3.1-pro"},{"name":"models/text-embedding-004"},{"name":"gemini-2.5-flash"}]})");
  // A project without a location must not select the Vertex route.
  const ModelListRequest request{.api_key = "AIza-secret", .base_url = std::nullopt,
                                 .vertex_project = "only-project", .vertex_location = std::nullopt,
                                 .provider_type = config::ProviderType::Google};
  auto ids = list_models(request, options());
  ASSERT_TRUE(ids) << ids.error().message();
  EXPECT_THAT(*ids, ElementsAre("gemini-2.5-flash", "gemini-3.1-pro"));
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/v1beta/models?key=AIza-secret&pageSize=1000");
  EXPECT_FALSE(requests[0].header("Authorization"));

  // A server that is gone: the error names no key.
  ModelListOptions gone = options();
  gone.gemini_root = "http://127.0.0.1:1";
  auto failed = list_models(request, gone);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), LlmError::Kind::Network);
  EXPECT_THAT(failed.error().message(), Not(HasSubstr("AIza-secret")));
}

TEST_F(ListModelsTest, VertexRoutesReadTheModelsRecord) {
  // Each route strips only its own publisher's prefix. For Google the third name stays
  // "publishers/anthropic/...", which does not begin with "gemini-", so it is dropped; for
  // Anthropic the first two names fail "claude-" in the same way.
  serve(R"({"models":[{"name":"publishers/google/models/gemini-3.1-pro"},{"name":"gemini-x"},{"name":"publishers/anthropic/models/claude-opus-4-8"}]})");
  auto google = list_models({.api_key = "tok", .base_url = std::nullopt, .vertex_project = "p",
                             .vertex_location = "us-central1", .provider_type = config::ProviderType::Google},
                            options());
  ASSERT_TRUE(google) << google.error().message();
  EXPECT_THAT(*google, ElementsAre("gemini-3.1-pro", "gemini-x"));

  // Here the root comes from base_url, not from the vertex_ai_root option. choose_route's path
  // starts at "/projects", so the "/v1" expected below is added by vertex_anthropic_url.
  auto claude = list_models({.api_key = "tok", .base_url = root(), .vertex_project = "p",
                             .vertex_location = "us-east5", .provider_type = config::ProviderType::VertexAnthropic},
                            options());
  ASSERT_TRUE(claude) << claude.error().message();
  EXPECT_THAT(*claude, ElementsAre("claude-opus-4-8"));

  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, "/v1/projects/p/locations/us-central1/publishers/google/models");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer tok");
  EXPECT_EQ(requests[1].path, "/v1/projects/p/locations/us-east5/publishers/anthropic/models");
}

TEST_F(ListModelsTest, VertexReadsPublisherModelsWhenModelsIsMissing) {
  // "imagen-3" has the right prefix but the wrong family, so it goes after the prefix is stripped.
  serve(R"({"publisherModels":[{"name":"publishers/google/models/gemini-2.5-pro"},{"name":"publishers/google/models/imagen-3"}]})");
  auto ids = list_models({.api_key = "tok", .base_url = std::nullopt, .vertex_project = "p",
                          .vertex_location = "europe-west4", .provider_type = config::ProviderType::Google},
                         options());
  ASSERT_TRUE(ids) << ids.error().message();
  EXPECT_THAT(*ids, ElementsAre("gemini-2.5-pro"));
}

TEST_F(ListModelsTest, AnswersWithoutTheListOrWithTheWrongShape) {
  // The same body is an empty list for Gemini, where list_required is false, and a decoding error
  // for OpenAI, where the missing "data" rejects the answer.
  serve(R"({"other":[]})");
  auto gemini = list_models({.api_key = "k", .base_url = std::nullopt, .vertex_project = std::nullopt,
                             .vertex_location = std::nullopt, .provider_type = config::ProviderType::Google},
                            options());
  ASSERT_TRUE(gemini);
  EXPECT_THAT(*gemini, IsEmpty());
  auto openai = list_models({.api_key = "k", .base_url = std::nullopt, .vertex_project = std::nullopt,
                             .vertex_location = std::nullopt, .provider_type = config::ProviderType::OpenAi},
                            options());
  ASSERT_FALSE(openai);
  EXPECT_EQ(openai.error().kind(), LlmError::Kind::Network);
  EXPECT_THAT(openai.error().message(), HasSubstr("struct OpenAiModelsResponse"));
}

TEST_F(ListModelsTest, AFailedStatusNamesTheRoute) {
  // Read as a model list, "{}" would give a Network error for the missing "data"; the Api kind
  // below shows that the status is judged first.
  serve("{}", 401);
  auto failed = list_models({.api_key = "k", .base_url = std::nullopt, .vertex_project = std::nullopt,
                             .vertex_location = std::nullopt, .provider_type = config::ProviderType::Anthropic},
                            options());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), LlmError::Kind::Api);
  EXPECT_EQ(failed.error().text(), "Anthropic list models failed: 401 Unauthorized");
  EXPECT_EQ(server_.requests().at(0).header("x-api-key"), "k");
  EXPECT_EQ(server_.requests().at(0).header("anthropic-version"), "2023-06-01");
}

TEST_F(ListModelsTest, VertexInputsAreCheckedBeforeAnythingIsSent) {
  // The server runs so that a request reaching it would be recorded and fail the last check.
  serve("{}");
  struct Case {
    config::ProviderType type;
    std::optional<std::string> project;
    std::optional<std::string> location;
    std::string_view text;
  };
  // In the first case both values are missing and the project is reported, as it is checked first.
  // The slash in the last two would end the host name early and so change which host gets the
  // token. Google reaches the location check because project and location are both set.
  const Case cases[] = {
      {config::ProviderType::VertexAnthropic, "", std::nullopt, "Vertex Anthropic list models requires vertex_project"},
      {config::ProviderType::VertexAnthropic, "p", "", "Vertex Anthropic list models requires vertex_location"},
      {config::ProviderType::VertexAnthropic, "p", "evil.com/x", "invalid vertex_location"},
      {config::ProviderType::Google, "p", "evil.com/x", "invalid vertex_location"},
  };
  for (const auto& c : cases) {
    auto failed = list_models({.api_key = "tok", .base_url = std::nullopt, .vertex_project = c.project,
                               .vertex_location = c.location, .provider_type = c.type},
                              options());
    ASSERT_FALSE(failed) << c.text;
    EXPECT_EQ(failed.error().kind(), LlmError::Kind::Api);
    EXPECT_THAT(failed.error().text(), HasSubstr(std::string(c.text)));
  }
  EXPECT_THAT(server_.requests(), IsEmpty());
}

TEST_F(ListModelsTest, ASilentServerEndsAtTheTimeLimit) {
  // Registers its own handler instead of using serve(), as the answer has to come late: the 5 s
  // pause is far beyond the 200 ms limit set below.
  server_.get("/v1/models", [this](const httplib::Request&, httplib::Response& res) {
    server_.pause_for(5s);
    res.set_content("{}", "application/json");
  });
  ASSERT_TRUE(server_.start());
  ModelListOptions quick = options();
  quick.timeout = 200ms;
  auto failed = list_models({.api_key = "k", .base_url = std::nullopt, .vertex_project = std::nullopt,
                             .vertex_location = std::nullopt, .provider_type = config::ProviderType::OpenAi},
                            quick);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), LlmError::Kind::Network);
}

}  // namespace
}  // namespace zarn::llm
