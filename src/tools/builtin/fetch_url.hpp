#pragma once

#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

#include "tools/builtin/catalogue.hpp"
#include "tools/tool.hpp"

// fetch_url: one web page over HTTPS, converted to Markdown, with its length in characters.
//
//   FetchUrlTool tool;                                  // the system's certificate store
//   FetchUrlTool tool({.ca_file = "/tmp/test-ca.pem"});  // tests: trust a loopback server
//   std::optional<std::string> host = fetch_url_host("http://user@example.com:8080/x");
//   // host == "example.com"; the approval chain keys on "fetch_url:" + *host
namespace zarn::tools::builtin {

struct FetchOptions {
  std::optional<std::string> ca_file{};  // trust these certificates instead of the system store
};

class FetchUrlTool final : public Tool {
 public:
  explicit FetchUrlTool(FetchOptions options = {}) : options_(std::move(options)) {}

  std::string_view name() const override { return kFetchUrl; }
  bool needs_approval() const override { return true; }
  ToolOperation call(nlohmann::json arguments, const ToolCallContext& context) const override;

  ToolResult run(const nlohmann::json& arguments, std::stop_token stop) const;

 private:
  FetchOptions options_;
};

// The host the URL reaches once normalised, as the HTTP client reads it (no user information,
// port or path), in the letter case written and without a final dot (domain rules compare
// without case); nothing when normalisation fails or the client would refuse the URL.
std::optional<std::string> fetch_url_host(std::string_view url);

}  // namespace zarn::tools::builtin
