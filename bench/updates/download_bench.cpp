// updates-download-bench MANIFEST_URL PUBKEY_BASE64 [--notes]: checks and downloads the release
// the manifest offers, the way the update run does but without telling anybody of the pieces,
// and prints {"bytes":..,"pieces":..,"seconds":..} for the download (verification included).
// With --notes each piece also does the update run's own work on the download thread (the
// record change and the queued copy for the main thread) with nobody delivering the notes.
#include <chrono>
#include <cstdio>
#include <deque>
#include <functional>
#include <string>

#include "common/mutex.hpp"
#include "updater/updater.hpp"
#include "updates/record.hpp"
#include "updates/updates.hpp"

int main(int argc, char** argv) {
  using namespace corvane;
  const bool notes = argc == 4 && std::string(argv[3]) == "--notes";
  if (argc != 3 && !notes) {
    std::fprintf(stderr, "usage: updates-download-bench MANIFEST_URL PUBKEY_BASE64 [--notes]\n");
    return 2;
  }
  updates::Updates state;
  // What feeding the page costs the download thread: the record copied into a queued note.
  Mutex<std::deque<std::function<updates::Record()>>> fed;
  auto queue = [&fed](const updates::Record& r) { fed.lock()->push_back([r] { return r; }); };
  auto updater = updater::Updater::prepare(
      updater::Config{{argv[1]}, argv[2]}, semver::Version::parse("0.3.1").value(),
      "/nonexistent/Corvane.AppImage", updater::Target{"linux", "x86_64", "unknown"});
  if (!updater) {
    std::fprintf(stderr, "%s\n", updater.error().message.c_str());
    return 1;
  }
  auto release = updater->check();
  if (!release || !release->has_value()) {
    std::fprintf(stderr, "%s\n", release ? "no newer release" : release.error().message.c_str());
    return 1;
  }
  unsigned long long pieces = 0;
  std::uint64_t received = 0;
  auto start = std::chrono::steady_clock::now();
  auto bytes = updater->download(
      **release,
      [&](size_t length, std::optional<uint64_t> total) {
        ++pieces;
        if (!notes || !total)
          return;
        received += length;
        const auto p = updates::percentage(received, *total);
        updates::change(state, queue, [p](updates::Record& r) { r.progress = p; });
      },
      [] {});
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  if (!bytes) {
    std::fprintf(stderr, "%s\n", bytes.error().message.c_str());
    return 1;
  }
  std::printf("{\"bytes\":%zu,\"pieces\":%llu,\"seconds\":%.6f}\n", bytes->size(), pieces,
              took.count());
  return 0;
}
