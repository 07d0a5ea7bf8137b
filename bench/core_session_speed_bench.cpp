// A long meeting's session: 2,000 messages, about 6 MB of TOML. Times loading it, saving it and
// building one request body from it, each against its time budget and against a yardstick
// measured in the same run (reading or writing and syncing the same bytes raw). Prints medians.
// A second, half-size session shows whether the cost grows linearly. Not run by CI.
//   build/bench/core_session_speed_bench [runs]

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/persistence/session_file.hpp"
#include "core/persistence/session_reader.hpp"
#include "core/persistence/session_reader_test_support.hpp"
#include "llm/anthropic/provider.hpp"
#include "session_fixture.hpp"

namespace {

using namespace zarn;
namespace fs = std::filesystem;

// Runs the body the given number of times and takes the middle of the sorted times, so a single
// slow run does not move the figure. Nine runs give index 4, the true middle; eight also give
// index 4, the upper of the two middle ones. The number of runs must be at least 1, since an empty
// list has no middle.
double median_ms(int runs, const std::function<void()>& body) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    body();
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// The yardstick for a save: the same bytes in one write, then a sync of the file and one of its
// directory, with no rendering.
void raw_write(const fs::path& path, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  // A short write counts as a failure too, so the yardstick cannot look fast by writing only part
  // of the bytes.
  if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
  ::fsync(fd);
  ::close(fd);
  // Syncing the file does not by itself make its directory entry durable, so the directory is
  // opened and synced as well.
  const int dir = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ::fsync(dir);
  ::close(dir);
}

std::string raw_read(const fs::path& path) {
  // The buffer gets the file's full size first, so one read can fill it and anything less aborts.
  std::string bytes(fs::file_size(path), '\0');
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || ::read(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
  ::close(fd);
  return bytes;
}

// Three medians in milliseconds and the size of the TOML in bytes. main divides those of two sizes
// to see the growth.
struct Figures {
  double load, save, body, text_bytes;
};

Figures measure(std::size_t messages, int runs, const fs::path& dir, bool print) {
  const auto history = bench::meeting(messages);
  core::persistence::UsageByAgent usage;
  core::persistence::add_usage(usage, "alice", {1200, 300, 1500});
  // The record is built once, outside every timing, so the save figure covers rendering and
  // writing but not the making of the record.
  const auto file = core::persistence::build_session_file({"alice", "bob"}, "5c0e9a1b", "/work/project", history,
                                                          std::chrono::system_clock::now(), usage);
  const fs::path path = dir / "session.toml";
  // An untimed first save. It puts the file on disk, so the timed saves below replace an existing
  // file, and the text read back from it is the reference for the size checks and the input for
  // the parser.
  if (!core::persistence::write_session_file(path, file)) std::abort();
  const std::string text = raw_read(path);

  const double save = median_ms(runs, [&] {
    if (!core::persistence::write_session_file(path, file)) std::abort();
  });
  // Goes to a file of its own, so session.toml stays as write_session_file left it for the loads
  // that follow.
  const double raw_save = median_ms(runs, [&] { raw_write(dir / "raw.toml", text); });
  // Rendering without the disk. The size must match what was saved, which shows that both went
  // through the same amount of text.
  const double text_only = median_ms(runs, [&] {
    if (core::persistence::session_file_text(file).size() != text.size()) std::abort();
  });
  // Parsing from memory. Set against the full load below, it shows how much of a load is not file
  // reading.
  const double parse_only = median_ms(runs, [&] {
    auto parsed = core::persistence::parse_session_text(text);
    // The message count is checked in every run, so a parse that gave up early could not pass for
    // a fast one.
    if (!parsed || parsed->messages.size() != messages) std::abort();
  });
  const double load = median_ms(runs, [&] {
    auto loaded = core::persistence::load_session_file(path);
    if (!loaded || loaded->messages.size() != messages) std::abort();
  });
  const double raw_load = median_ms(runs, [&] {
    if (raw_read(path).size() != text.size()) std::abort();
  });

  const llm::anthropic::AnthropicProvider provider(
      {.messages = {.agent_name = "alice", .model = "claude-sonnet-4-6", .api_key = "k"}});
  const std::vector<tools::ToolDefinition> tools = {
      {.name = "read_file", .description = "Reads a file.", .parameters = {{"type", "object"}}}};
  std::size_t body_bytes = 0;
  // The size is kept for the printout, and taking it also uses the body that was built. Each run
  // yields the same body, so it does not matter which run set it last.
  const double body = median_ms(runs, [&] { body_bytes = provider.request_body(history, tools, {}).size(); });
  // The yardstick for the request body: one allocation and copy of the TOML text, which is about
  // the least that producing a string of that size can cost.
  const double raw_copy = median_ms(runs, [&] {
    std::string copy = text;
    if (copy.size() != text.size()) std::abort();
  });

  // The aims are only printed beside the figures. Nothing compares them, so missing one does not
  // change the exit status.
  if (print) {
    std::printf("session of %zu messages, %.1f MB of TOML; request body %.1f MB\n", messages,
                static_cast<double>(text.size()) / 1e6, static_cast<double>(body_bytes) / 1e6);
    std::printf("  load          %7.1f ms (aim <= 30)   raw read + nothing    %6.1f ms   ratio %5.1f\n", load,
                raw_load, load / raw_load);
    std::printf("  save          %7.1f ms (aim <= 20)   raw write + 2 syncs   %6.1f ms   ratio %5.1f\n", save,
                raw_save, save / raw_save);
    std::printf("  of which: building the text %.1f ms, parsing it %.1f ms\n", text_only, parse_only);
    std::printf("  request body  %7.1f ms (aim <= 15)   copy of the TOML      %6.1f ms   ratio %5.1f\n", body,
                raw_copy, body / raw_copy);
  }
  return {load, save, body, static_cast<double>(text.size())};
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 9;
  // The process id keeps two runs at the same time out of each other's files.
  const fs::path dir = fs::temp_directory_path() / ("zarn-session-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // Both calls write session.toml in the same directory, so they have to run one after the other.
  const Figures full = measure(2000, runs, dir, true);
  const Figures half = measure(1000, runs, dir, false);
  // Doubling the messages should about double a linear cost: 24 ms against 12 ms prints 2.00,
  // while a quadratic cost would print near 4.
  std::printf("growth from 1,000 to 2,000 messages (2.0 is linear): load %.2f, save %.2f, body %.2f\n",
              full.load / half.load, full.save / half.save, full.body / half.body);
  fs::remove_all(dir);
  return 0;
}
