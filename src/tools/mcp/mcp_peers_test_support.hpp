#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/process/child.hpp"
#include "tools/mcp/client.hpp"

// The peers the MCP tests talk to: the npm reference servers (installed by scripts/install-deps
// into tests/support/node_modules) and a scripted stdio server for the odd cases.
namespace zarn::tools::mcp::testing {

inline std::filesystem::path support_dir() { return std::filesystem::path(ZARN_SOURCE_DIR) / "tests" / "support"; }

inline std::string everything_script() {
  return (support_dir() / "node_modules/@modelcontextprotocol/server-everything/dist/index.js").string();
}
inline bool have_everything() { return std::filesystem::exists(everything_script()); }

inline std::vector<std::string> scripted_args(const std::string& mode = "normal") {
  return {(support_dir() / "mcp_scripted_server.py").string(), mode};
}

// For servers that must answer: limits that only stop a test that hangs, far above any answer's
// time on a loaded machine (CI may run on 2 cores beside other jobs).
inline ConnectOptions patient_options() {
  ConnectOptions options;
  options.handshake = std::chrono::seconds(60);
  options.timeouts = McpTimeouts{std::chrono::seconds(60), std::chrono::seconds(60)};
  return options;
}

// A limit a test wants to see run out. Only for requests the server never answers: one that
// must be met gets the patient limits.
inline constexpr std::chrono::seconds kShortLimit{1};

// A port on 127.0.0.1 that nothing listened on a moment ago.
inline int free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

inline bool port_accepts(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

// Children of this process whose command name is `name` (zombies included).
inline std::vector<pid_t> child_pids(const std::string& name) {
  std::vector<pid_t> pids;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!entry.path().filename().string().starts_with('1') && !std::isdigit(entry.path().filename().string()[0])) continue;
    if (!stat || !std::getline(stat, line)) continue;
    auto open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 > line.size()) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string state;
    long parent = 0;
    rest >> state >> parent;
    if (parent == ::getpid() && line.substr(open + 1, close - open - 1) == name)
      pids.push_back(static_cast<pid_t>(std::stol(entry.path().filename().string())));
  }
  return pids;
}
inline int children_named(const std::string& name) { return static_cast<int>(child_pids(name).size()); }

// server-everything over Streamable HTTP on 127.0.0.1; killed with its group at the end of scope.
class EverythingHttp {
 public:
  EverythingHttp() : port_(free_port()) {
    platform::process::Command command{
        .program = "node",
        .args = {"--require", (support_dir() / "mcp_loopback_preload.js").string(), everything_script(),
                 "streamableHttp"},
        .stdout_mode = platform::process::OutputMode::discard,
        .stderr_mode = platform::process::OutputMode::discard};
    command.set_env("PORT", std::to_string(port_));
    auto child = platform::process::Child::spawn(command);
    if (!child) return;
    child_.emplace(std::move(*child));
    // Readiness, not timing, is what the tests wait for; the bound only stops a hung start.
    for (int i = 0; i < 1200 && !port_accepts(port_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  bool ready() const { return child_ && port_accepts(port_); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/mcp"; }
  void kill() {
    if (child_) (void)child_->terminate();
  }

 private:
  int port_;
  std::optional<platform::process::Child> child_;
};

}  // namespace zarn::tools::mcp::testing
