// libFuzzer target for how fetch_url reads its URL and how the file tools place a path in the
// workspace: `scripts/fuzz fetch_url_fuzz`.
//
// Input: the first line is the URL, and also the path a model may give; the rest is the
// workspace root it is placed under.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "platform/fuzz/check.hpp"
#include "tools/builtin/fetch_url.hpp"
#include "tools/builtin/fetch_url_test_support.hpp"
#include "tools/workspace_path.hpp"

namespace {

namespace tools = zarn::tools;
using zarn::platform::fuzz::require;

void check_url(std::string_view url) {
  const auto normalized = tools::builtin::normalize_fetch_url(url);
  const auto host = tools::builtin::fetch_url_host(url);
  if (!normalized) {
    require(!host.has_value());
    return;
  }
  require(normalized->starts_with("https://") || normalized->starts_with("http://"));
  // Normalising twice changes nothing, and the host is that of the normalised URL.
  const auto again = tools::builtin::normalize_fetch_url(*normalized);
  require(again && *again == *normalized);
  require(host == tools::builtin::url_host(*normalized));
  if (host) require(!host->empty() && (host->size() == 1 || host->back() != '.'));
}

void check_path(std::string_view path, std::string_view root) {
  const std::string joined = tools::join_to_root(root, path);
  const std::filesystem::path normal = tools::lexical_normalize(joined);
  require(tools::lexical_normalize(normal.string()) == normal);
  require(tools::lies_within(normal, normal));
  if (!root.empty() && root.front() == '/') {
    const std::filesystem::path normal_root = tools::lexical_normalize(root);
    require(tools::lies_within(normal_root / "a", normal_root));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t line_end = input.find('\n');
  const std::string_view first = input.substr(0, line_end);
  const std::string_view rest = line_end == std::string_view::npos ? std::string_view{} : input.substr(line_end + 1);
  check_url(first);
  check_path(first, rest);
  return 0;
}
