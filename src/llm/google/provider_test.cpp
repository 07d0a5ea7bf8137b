/*
 * Runs GoogleProvider against an in-process server and checks both ends of the exchange: the
 * request the server recorded and the items the caller drains from the stream. The URL tests need
 * no network, while one fixture covers AI Studio mode over plain HTTP and the other Vertex AI mode
 * over TLS. They share the canned answers, the history and a handler that rejects tool schemas.
 * Server tests register their handlers, call start(), and only then build a provider, because its
 * base URL or host carries the server's port.
 */
#include "llm/google/provider.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include <nlohmann/json.hpp>

#include "support/loopback_server.hpp"
#include "support/streaming.hpp"
#include "support/tls_certificate.hpp"
#include "llm/stream_items_test_support.hpp"

namespace zarn::llm::google {
namespace {

using Items = std::vector<LlmStreamEvent>;

// Both credentials contain the word "secret", so a test can look for a leaked fragment as well as
// for the whole value.
constexpr std::string_view kKey = "AIzaSy-secret-studio-key_0123";
constexpr std::string_view kToken = "ya29.secret-access-token";
constexpr std::string_view kModel = "gemini-2.5-flash";
// A copy of the constant in provider.cpp, which has internal linkage there; changing only one of
// the two fails the URL tests.
constexpr std::string_view kMethod = ":streamGenerateContent?alt=sse";

// As the service writes them: one JSON chunk per event, CRLF line ends.
std::string gemini_event(std::string_view chunk) { return "data: " + std::string(chunk) + "\r\n\r\n"; }

// Cuts at fixed byte offsets with no regard for line or event ends: 100 bytes at size 37 give
// pieces of 37, 37 and 26. An empty stream gives no pieces, and size must not be 0 or the loop
// would never advance.
std::vector<std::string> chunks_of(const std::string& stream, std::size_t size) {
  std::vector<std::string> chunks;
  for (std::size_t at = 0; at < stream.size(); at += size) chunks.push_back(stream.substr(at, size));
  return chunks;
}

// Where a test compares the whole list, the expected items go through joined_text first, so both
// sides have the same form however the text was split on the way.
Items drain(LlmStream& stream) { return drain_joined(stream); }

// The number is the call's place in the whole answer, counted from 0 across events, not its place
// within one event.
LlmStreamEvent call(std::uint32_t number, std::string_view name, std::string_view arguments) {
  return stream::ToolCall{
      {.id = "gemini_call_" + std::to_string(number), .name = std::string(name), .arguments = std::string(arguments)}};
}

// The provider under test runs as "alice", so the assistant message from "bob" is another agent's
// and is expected to go out as labelled user text, not as a model turn.
const std::vector<ChatMessage> kHistory = {
    ChatMessage{.role = MessageRole::System, .content = "Be brief."},
    ChatMessage{.role = MessageRole::User, .content = "hi"},
    assistant_message("hey", "bob"),
};

// Two events, with two calls in the first and one in the second, so the numbering has to carry on
// across the event boundary. Both report usage, with 4 and then 9 candidate tokens; the tests
// expect 9, which shows that a later count replaces the earlier one and is not added to it (that
// would give 13).
const std::string kCallsAnswer =
    gemini_event(R"({"candidates":[{"content":{"role":"model","parts":[{"text":"Looking."},)"
                 R"({"functionCall":{"name":"read_file","args":{"path":"a.md"}}},)"
                 R"({"functionCall":{"name":"glob","args":{"pattern":"*.cpp"}}}]}}],)"
                 R"("usageMetadata":{"promptTokenCount":20,"candidatesTokenCount":4},"modelVersion":"gemini-2.5-flash"})") +
    gemini_event(R"({"candidates":[{"content":{"role":"model","parts":[{"functionCall":{"name":"shell","args":{"command":"ls"}}}]},)"
                 R"("finishReason":"STOP"}],"usageMetadata":{"promptTokenCount":20,"candidatesTokenCount":9}})");

// There is no content and no candidatesTokenCount here: the finish reason is all the parser has to
// go on, and the missing count is expected to read as 0.
const std::string kSafetyAnswer = gemini_event(
    R"({"candidates":[{"finishReason":"SAFETY","safetyRatings":[{"category":"HARM_CATEGORY_DANGEROUS_CONTENT",)"
    R"("probability":"HIGH","blocked":true}]}],"usageMetadata":{"promptTokenCount":7}})");

// The JSON Schema keywords Gemini's `parameters` (its OpenAPI subset) refuses.
constexpr std::string_view kRefusedUnderParameters[] = {"$schema", "additionalProperties", "$ref", "$defs", "const",
                                                        "propertyNames"};

// Searches depth first and returns the first refused key it meets, or nullopt for a scalar or a
// schema without one. nlohmann::json keeps object keys sorted, so the read_file schema below
// yields "additionalProperties" and the MCP one yields "$defs", although "$schema" is written
// first in its text.
std::optional<std::string> refused_keyword(const nlohmann::json& schema) {
  if (schema.is_array()) {
    for (const auto& item : schema) {
      if (auto found = refused_keyword(item)) return found;
    }
  } else if (schema.is_object()) {
    for (const auto& [key, value] : schema.items()) {
      for (std::string_view refused : kRefusedUnderParameters) {
        if (key == refused) return key;
      }
      // The key itself is accepted, but its value may still hold a refused one further down, such
      // as "const" inside properties.kind.
      if (auto found = refused_keyword(value)) return found;
    }
  }
  return std::nullopt;
}

// Answers as the service does: 400 for a declaration whose `parameters` holds a keyword it does
// not know, else a short text.
void serve_like_gemini(test::LoopbackServer& server, const std::string& pattern) {
  server.post(pattern, [](const httplib::Request& request, httplib::Response& response) {
    const auto body = nlohmann::json::parse(request.body);
    // The empty-array default lets a request without tools skip the loop and get the short answer.
    for (std::size_t t = 0; t < body.value("tools", nlohmann::json::array()).size(); ++t) {
      // body is const, so operator[] needs the key to exist; the loop condition has already made
      // sure of that. value() returns a copy, which the const reference keeps alive for the loop
      // below.
      const auto& declarations = body["tools"][t].value("functionDeclarations", nlohmann::json::array());
      for (std::size_t d = 0; d < declarations.size(); ++d) {
        // Only `parameters` is inspected, so a schema sent under another field passes whatever
        // keywords it holds.
        const auto found = declarations[d].contains("parameters") ? refused_keyword(declarations[d]["parameters"]) : std::nullopt;
        if (!found) continue;
        response.status = 400;
        response.set_content(nlohmann::json{{"error",
                                             {{"code", 400},
                                              {"message", "Invalid JSON payload received. Unknown name \"" + *found +
                                                              "\" at 'tools[" + std::to_string(t) +
                                                              "].function_declarations[" + std::to_string(d) +
                                                              "].parameters': Cannot find field."},
                                              {"status", "INVALID_ARGUMENT"}}}}
                                 .dump(),
                             "application/json");
        // Leaves at the first refused declaration; going on would let the success answer below
        // overwrite the body of the 400.
        return;
      }
    }
    response.set_content(gemini_event(R"({"candidates":[{"content":{"parts":[{"text":"ok"}]},"finishReason":"STOP"}]})"),
                         "text/event-stream");
  });
}

// A tool shaped as the built-in ones are, and an MCP tool as the common SDKs describe one.
std::vector<tools::ToolDefinition> tools_with_json_schemas() {
  std::vector<tools::ToolDefinition> tools;
  tools.push_back({.name = "read_file",
                   .description = "Reads a file.",
                   .parameters = nlohmann::json::parse(R"({"type": "object", "properties": {"file_path": {"type": "string"}},
                                                          "required": ["file_path"], "additionalProperties": false})")});
  // Between them these properties use all six refused keywords, some at the top level and some
  // nested, so sending this schema under `parameters` is sure to bring a 400.
  tools.push_back({.name = "mcp__srv_lookup",
                   .description = "[mcp:srv/lookup] Looks a thing up.",
                   .parameters = nlohmann::json::parse(R"({
                     "$schema": "http://json-schema.org/draft-07/schema#",
                     "type": "object",
                     "properties": {"kind": {"const": "thing"}, "where": {"$ref": "#/$defs/place"},
                                    "tags": {"type": "object", "propertyNames": {"pattern": "^[a-z]+$"}}},
                     "$defs": {"place": {"type": "string"}},
                     "required": ["kind"],
                     "additionalProperties": false})")});
  return tools;
}

// Each declaration carries its schema whole, under the field that takes JSON Schema, and none
// under `parameters`.
void expect_schemas_as_json_schema(const std::string& body, const std::vector<tools::ToolDefinition>& tools) {
  const auto sent = nlohmann::json::parse(body);
  // A failed ASSERT leaves only this helper and not the test that called it, so callers make this
  // their last step.
  ASSERT_TRUE(sent.contains("tools")) << body;
  // All definitions are expected as declarations of one single tools entry, which the size check
  // then confirms.
  const auto& declarations = sent["tools"][0]["functionDeclarations"];
  ASSERT_EQ(declarations.size(), tools.size());
  for (std::size_t i = 0; i < tools.size(); ++i) {
    EXPECT_EQ(declarations[i]["name"], tools[i].name);
    EXPECT_FALSE(declarations[i].contains("parameters")) << tools[i].name;
    // This compares JSON values, so key order and spacing do not matter, but "$ref" and "$defs"
    // have to arrive as they were given, neither resolved nor dropped.
    EXPECT_EQ(declarations[i]["parametersJsonSchema"], tools[i].parameters) << tools[i].name;
  }
}

// Gives AI Studio mode as it stands; nullopt selects the default host. Tests that want Vertex AI
// mode set the project and location on the result.
GoogleProviderOptions studio_options(std::optional<std::string> base_url) {
  return {.agent_name = "alice",
          .model = std::string(kModel),
          .api_key = std::string(kKey),
          .extra_headers = {{"x-team", "blue"}},
          .base_url = std::move(base_url)};
}

TEST(GoogleProviderUrl, DefaultHostsAndRoots) {
  // The space in the project name shows the percent-encoding of path segments: it must come out as
  // "my%20project".
  const auto vertex = [](std::string location) {
    auto options = studio_options(std::nullopt);
    options.vertex_project = "my project";
    options.vertex_location = std::move(location);
    return GoogleProvider(std::move(options)).url();
  };
  const std::string model_path = "/models/gemini-2.5-flash" + std::string(kMethod);
  const std::string vertex_path = "/publishers/google/models/gemini-2.5-flash" + std::string(kMethod);
  const std::pair<std::string, std::string> cases[] = {
      {GoogleProvider(studio_options(std::nullopt)).url(),
       "https://generativelanguage.googleapis.com/v1beta" + model_path},
      {GoogleProvider(studio_options("http://proxy.test/v1beta//")).url(), "http://proxy.test/v1beta" + model_path},
      {vertex("us-central1"),
       "https://us-central1-aiplatform.googleapis.com/v1/projects/my%20project/locations/us-central1" + vertex_path},
      // Every location gets the prefixed host, "global" too.
      {vertex("global"), "https://global-aiplatform.googleapis.com/v1/projects/my%20project/locations/global" + vertex_path},
  };
  for (const auto& [url, expected] : cases) EXPECT_EQ(url, expected);
}

TEST(GoogleProviderUrl, ModesFollowTheConfiguredValues) {
  // The last two fields are the expected results of vertex_mode() and base_has_v1beta().
  struct Case {
    std::optional<std::string> base_url;
    std::optional<std::string> project;
    std::optional<std::string> location;
    bool vertex;
    bool v1beta;
  };
  // A project or a location alone leaves the provider in AI Studio mode. In the last row both are
  // set and Vertex AI mode wins over base_url, yet base_has_v1beta() still judges the base_url and
  // gives false.
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, false, true},
      {"https://proxy.test/v1beta/", std::nullopt, std::nullopt, false, true},
      {"https://proxy.test/v1", "p", std::nullopt, false, false},
      {std::nullopt, std::nullopt, "us-east5", false, true},
      {"https://proxy.test", "p", "us-east5", true, false},
  };
  for (const auto& c : cases) {
    auto options = studio_options(c.base_url);
    options.vertex_project = c.project;
    options.vertex_location = c.location;
    const GoogleProvider provider(std::move(options));
    EXPECT_EQ(provider.vertex_mode(), c.vertex) << c.base_url.value_or("-");
    EXPECT_EQ(provider.base_has_v1beta(), c.v1beta) << c.base_url.value_or("-");
  }
}

class GoogleStudioTest : public ::testing::Test {
 protected:
  // The trailing slash sends each test that uses this through the constructor's trimming: left in
  // place, the path would start "/v1beta//models/" and miss the handlers' pattern. Call it after
  // server_.start(), when the port is known.
  GoogleProvider provider() { return GoogleProvider(studio_options(server_.url("/v1beta/"))); }
  test::LoopbackServer server_;
};

TEST_F(GoogleStudioTest, StreamsTextAndNumberedCallsWithTheKeyOnlyInTheQuery) {
  // Pieces of 37 bytes are shorter than either event, so the parser has to keep unfinished lines
  // between reads.
  server_.post(R"(/v1beta/models/.*)", test::stream_chunks(server_, chunks_of(kCallsAnswer, 37)));
  ASSERT_TRUE(server_.start());
  const auto client = provider();
  auto answer = client.chat(kHistory, {}, {}, {});
  ASSERT_TRUE(answer.has_value()) << answer.error().message();
  // The calls are numbered 0 to 2 although they come from two events, and the usage total is 20 +
  // 9 = 29.
  EXPECT_EQ(drain(**answer), joined_text(Items{stream::TextDelta{"Looking."}, call(0, "read_file", R"({"path":"a.md"})"),
                                    call(1, "glob", R"({"pattern":"*.cpp"})"), call(2, "shell", R"({"command":"ls"})"),
                                    stream::Usage{{20, 9, 29}}}));

  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& request = requests[0];
  // The suffix already has a query, so the key follows as a second parameter after "&".
  EXPECT_EQ(request.target, "/v1beta/models/gemini-2.5-flash" + std::string(kMethod) + "&key=" + std::string(kKey));
  // Holds request_body to its promise of returning exactly the bytes chat sends; the next check
  // pins those bytes down.
  EXPECT_EQ(request.body, client.request_body(kHistory, {}, {}));
  // The user's "hi" and bob's "hey" merge into one user turn with a speaker label each, and the
  // system message moves out of contents into systemInstruction.
  EXPECT_EQ(request.body, R"({"contents":[{"parts":[{"text":"[user] hi\n\n[bob] hey"}],"role":"user"}],)"
                          R"("systemInstruction":{"parts":[{"text":"Be brief."}]}})");
  EXPECT_EQ(request.header("x-goog-api-client"), "zarn-cli");
  EXPECT_EQ(request.header("x-team"), "blue");
  EXPECT_EQ(request.header("content-type"), "application/json");
  for (const auto& [name, value] : request.headers) {
    EXPECT_NE(name, "Authorization");
    EXPECT_EQ(value.find(kKey), std::string::npos) << name;
  }
}

TEST_F(GoogleStudioTest, ToolSchemasGoWhereTheServiceTakesJsonSchema) {
  serve_like_gemini(server_, R"(/v1beta/models/.*)");
  ASSERT_TRUE(server_.start());
  const auto tools = tools_with_json_schemas();
  // Guards the test itself: without a refused keyword in this schema, the server would accept it
  // under `parameters` too and the first tool would prove nothing.
  ASSERT_TRUE(refused_keyword(tools.front().parameters));
  // The provider is a temporary that is destroyed at the end of this statement, before the stream
  // is read, so the returned stream must not rely on it being alive.
  auto answer = provider().chat(kHistory, tools, {}, {});
  ASSERT_TRUE(answer.has_value()) << answer.error().message();
  const Items items = drain(**answer);
  ASSERT_FALSE(items.empty());
  EXPECT_EQ(items.front(), LlmStreamEvent{stream::TextDelta{"ok"}});
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  expect_schemas_as_json_schema(requests[0].body, tools);
}

TEST_F(GoogleStudioTest, AWithheldAnswerIsARefusal) {
  server_.post(R"(/v1beta/models/.*)", test::stream_chunks(server_, {kSafetyAnswer}));
  ASSERT_TRUE(server_.start());
  auto answer = provider().chat(kHistory, {}, {}, {});
  ASSERT_TRUE(answer.has_value()) << answer.error().message();
  // The finish reason becomes the category as it stands, the explanation stays empty, and the
  // usage item still follows the refusal.
  EXPECT_EQ(drain(**answer), joined_text(Items{stream::Refusal{.category = "SAFETY", .explanation = std::nullopt},
                                    stream::Usage{{7, 0, 7}}}));
}

TEST_F(GoogleStudioTest, AnErrorMemberThatHoldsNoErrorKeepsTheAnswer) {
  // An "error" of null arrives mid-stream and an empty string on the last event; neither may end
  // the stream, drop the text beside it or lose the usage.
  const std::string stream =
      gemini_event(R"({"candidates":[{"content":{"role":"model","parts":[{"text":"hello "}]}}],"error":null})") +
      gemini_event(R"({"candidates":[{"content":{"role":"model","parts":[{"text":"there"}]},"finishReason":"STOP"}],)"
                   R"("usageMetadata":{"promptTokenCount":3,"candidatesTokenCount":2},"error":""})");
  server_.post(R"(/v1beta/models/.*)", test::stream_chunks(server_, chunks_of(stream, 23)));
  ASSERT_TRUE(server_.start());
  auto answer = provider().chat(kHistory, {}, {}, {});
  ASSERT_TRUE(answer.has_value()) << answer.error().message();
  EXPECT_EQ(drain(**answer), joined_text(Items{stream::TextDelta{"hello "}, stream::TextDelta{"there"}, stream::Usage{{3, 2, 5}}}));
}

TEST_F(GoogleStudioTest, AnErrorInTheStreamShowsTheServersMessage) {
  const std::string stream =
      gemini_event(R"({"candidates":[{"content":{"role":"model","parts":[{"text":"Half"}]}}]})") +
      gemini_event(R"({"error":{"code":503,"message":"The model is overloaded.","status":"UNAVAILABLE"}})");
  server_.post(R"(/v1beta/models/.*)", test::stream_chunks(server_, chunks_of(stream, 23)));
  ASSERT_TRUE(server_.start());
  auto answer = provider().chat(kHistory, {}, {}, {});
  ASSERT_TRUE(answer.has_value()) << answer.error().message();
  // Text delivered before the failure stays, and the error closes the list with no usage item
  // after it. Only the server's message is shown, not the code 503 or the status.
  EXPECT_EQ(drain(**answer), joined_text(Items{stream::TextDelta{"Half"}, stream::Error{"The model is overloaded."}}));
}

TEST_F(GoogleStudioTest, NoTextThatLeavesShowsTheKey) {
  // A server echoing what it was sent, the way an error page quotes the request.
  server_.post(R"(/v1beta/models/bad.*)", [](const httplib::Request& request, httplib::Response& response) {
    response.status = 400;
    // The key is quoted inside a JSON error member, so masking has to work on the message the
    // provider takes out of the body.
    response.set_content(R"({"error":{"code":400,"message":"API key not valid: )" + request.get_param_value("key") +
                             R"(","status":"INVALID_ARGUMENT"}})",
                         "application/json");
  });
  server_.post(R"(/v1beta/models/busy.*)", [](const httplib::Request& request, httplib::Response& response) {
    response.status = 503;
    // This body is plain text, which the provider is expected to show whole after the status line.
    response.set_content("overloaded for " + request.get_param_value("key"), "text/plain");
  });
  server_.post(R"(/v1beta/models/echo.*)",
               [](const httplib::Request& request, httplib::Response& response) {
                 // The first event is valid, so chat succeeds and the failure appears only while
                 // the stream is read. That covers masking inside the stream, which the error
                 // returned by chat does not reach.
                 response.set_content(gemini_event(R"({"candidates":[{"content":{"parts":[{"text":"ok"}]}}]})") +
                                          "data: not json " + request.get_param_value("key") + "\r\n\r\n",
                                      "text/event-stream");
               });
  ASSERT_TRUE(server_.start());
  const auto with_model = [this](std::string model, std::string base_url) {
    auto options = studio_options(std::move(base_url));
    options.model = std::move(model);
    // With no retries for server errors, the 503 comes back as chat's own error after the first
    // attempt instead of after a series of waits.
    options.retry.max_retries_server_error = 0;
    return GoogleProvider(std::move(options));
  };
  // Starts a server to get a real port, then lets it go out of scope, so this URL names a port
  // where nothing should answer any more.
  const auto closed = [] {
    test::LoopbackServer gone;
    EXPECT_TRUE(gone.start());
    return gone.url("/v1beta");
  }();
  struct Case {
    std::string model;
    std::string base_url;
    std::string message;
  };
  // An empty message marks the row where the exact text is not compared; that row checks the
  // Network kind instead.
  const Case failures[] = {
      {"bad", server_.url("/v1beta"), "API error: 400 Bad Request: API key not valid: [redacted]"},
      {"busy", server_.url("/v1beta"), "API error: 503 Service Unavailable: overloaded for [redacted]"},
      {"gemini-2.5-flash", closed, ""},
  };
  for (const auto& c : failures) {
    const auto answer = with_model(c.model, c.base_url).chat(kHistory, {}, {}, {});
    ASSERT_FALSE(answer.has_value()) << c.model;
    const auto message = answer.error().message();
    EXPECT_EQ(message.find(kKey), std::string::npos) << message;
    // Catches a partial leak too: a key that was cut short or altered would no longer match kKey
    // as a whole.
    EXPECT_EQ(message.find("secret"), std::string::npos) << message;
    if (c.message.empty()) {
      EXPECT_EQ(answer.error().kind(), LlmError::Kind::Network) << message;
    } else {
      EXPECT_EQ(message, c.message);
    }
  }
  auto streamed = with_model("echo", server_.url("/v1beta")).chat(kHistory, {}, {}, {});
  ASSERT_TRUE(streamed.has_value()) << streamed.error().message();
  const auto items = drain(**streamed);
  // The good event's text comes first and the parse error second, so items[1] below is the error;
  // std::get throws if it is another kind.
  ASSERT_EQ(items.size(), 2u);
  const auto& error = std::get<stream::Error>(items[1]).text;
  // The prefix shows that this is the parser's own error about the bad line, the kind of text that
  // could quote the key.
  EXPECT_TRUE(error.starts_with("invalid JSON: ")) << error;
  EXPECT_EQ(error.find(kKey), std::string::npos) << error;
}

class GoogleVertexTest : public ::testing::Test {
 protected:
  // The certificate is generated while the fixture is constructed, before SetUp runs. If that
  // fails, the test is skipped, not failed, and server_ stays empty, so test bodies may
  // dereference it without a check.
  void SetUp() override {
    if (!certificate_) GTEST_SKIP() << certificate_.error();
    server_.emplace(*certificate_);
  }

  GoogleProvider provider(std::string location) {
    // The access token travels in api_key, the same field AI Studio mode uses for its key; project
    // and location together switch the mode.
    GoogleProviderOptions options{.agent_name = "alice",
                                  .model = std::string(kModel),
                                  .api_key = std::string(kToken),
                                  .extra_headers = {{"x-goog-user-project", "billing"}},
                                  .vertex_project = "my-project",
                                  .vertex_location = std::move(location),
                                  // Vertex AI mode must not use it: nothing listens there.
                                  .base_url = "http://127.0.0.1:9/v1beta"};
    // Replaces the whole host, so any location reaches the loopback server while the path still
    // carries the location given.
    options.hosts.vertex_regional = "127.0.0.1:" + std::to_string(server_->port());
    // The test certificate is not in the system store, so without this the TLS handshake would
    // fail verification.
    options.ca_file = certificate_->cert_file();
    return GoogleProvider(std::move(options));
  }

  // Declared before server_, so it is destroyed after it and outlasts the server that was built
  // from it.
  std::expected<test::TlsCertificate, std::string> certificate_ = test::TlsCertificate::generate();
  std::optional<test::LoopbackServer> server_;
};

TEST_F(GoogleVertexTest, SendsABearerTokenAndNoKey) {
  server_->post(R"(/v1/projects/.*)", test::stream_chunks(*server_, chunks_of(kCallsAnswer, 64)));
  ASSERT_TRUE(server_->start());
  auto answer = provider("us-central1").chat(kHistory, {}, {}, {});
  ASSERT_TRUE(answer.has_value()) << answer.error().message();
  // Five items: the text, three calls and one usage, the same as in AI Studio mode although the
  // pieces are cut at 64 bytes here.
  EXPECT_EQ(drain(**answer).size(), 5u);

  const auto requests = server_->requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& request = requests[0];
  // The target ends right after the method suffix, so no "&key=" was added in this mode.
  EXPECT_EQ(request.target, "/v1/projects/my-project/locations/us-central1/publishers/google/models/gemini-2.5-flash" +
                                std::string(kMethod));
  EXPECT_EQ(request.header("authorization"), "Bearer " + std::string(kToken));
  EXPECT_EQ(request.header("x-goog-user-project"), "billing");
  // This header belongs to AI Studio mode only; chat leaves it out when it sends a bearer token.
  EXPECT_FALSE(request.header("x-goog-api-client").has_value());
}

TEST_F(GoogleVertexTest, ToolSchemasGoWhereTheServiceTakesJsonSchema) {
  // Both modes build their body through request_body, so the same schema rule is checked again
  // behind the Vertex AI path.
  serve_like_gemini(*server_, R"(/v1/projects/.*)");
  ASSERT_TRUE(server_->start());
  const auto tools = tools_with_json_schemas();
  auto answer = provider("us-central1").chat(kHistory, tools, {}, {});
  ASSERT_TRUE(answer.has_value()) << answer.error().message();
  const Items items = drain(**answer);
  ASSERT_FALSE(items.empty());
  EXPECT_EQ(items.front(), LlmStreamEvent{stream::TextDelta{"ok"}});
  const auto requests = server_->requests();
  ASSERT_EQ(requests.size(), 1u);
  expect_schemas_as_json_schema(requests[0].body, tools);
}

TEST_F(GoogleVertexTest, ALocationThatIsNoRegionIsRefusedBeforeAnythingIsSent) {
  // The pattern takes every path, so a request that slipped out with a strange location would
  // still be recorded and fail the last check.
  server_->post(R"(/.*)", [](const httplib::Request&, httplib::Response& response) { response.status = 500; });
  ASSERT_TRUE(server_->start());
  for (const std::string location : {"evil.com/x", "", "us-central1.evil.test", "eu?", "US", "a b"}) {
    const auto answer = provider(location).chat(kHistory, {}, {}, {});
    ASSERT_FALSE(answer.has_value()) << location;
    // The refusal is reported as an Api error although no request was made.
    EXPECT_EQ(answer.error().kind(), LlmError::Kind::Api) << location;
    EXPECT_TRUE(answer.error().message().starts_with("API error: invalid vertex_location")) << answer.error().message();
  }
  // Checked once after the loop, so it covers all six locations together.
  EXPECT_TRUE(server_->requests().empty());
}

TEST_F(GoogleVertexTest, AnExpiredTokenIsAnAuthErrorWithTheTokenMasked) {
  server_->post(R"(/v1/projects/.*)", [](const httplib::Request& request, httplib::Response& response) {
    response.status = 401;
    // Echoes the whole header value, scheme included, to show that masking takes out the token and
    // leaves the word "Bearer" in place.
    response.set_content(R"({"error":{"message":"token )" + request.get_header_value("Authorization") + R"( expired"}})",
                         "application/json");
  });
  ASSERT_TRUE(server_->start());
  const auto answer = provider("europe-west4").chat(kHistory, {}, {}, {});
  ASSERT_FALSE(answer.has_value());
  // A 401 is worded as an authentication error, unlike the "API error" prefix that the 400 and 503
  // answers get.
  EXPECT_EQ(answer.error().message(), "authentication error: 401 Unauthorized: token Bearer [redacted] expired");
}

}  // namespace
}  // namespace zarn::llm::google
