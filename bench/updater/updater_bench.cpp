// Downloads and verifies a large signed package from the local HTTPS release server, and does
// the same with the curl and minisign programs, in one run. Each side runs in its own child
// process so that its peak resident memory can be read from the kernel (wait4) on its own.
//
//   bench_updater [--size-mib N] [benchmark flags]
//
// After the benchmarks it prints the time ratio and the peak memory per package byte.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base64/base64.hpp"
#include "updater/updater.hpp"

namespace {

namespace fs = std::filesystem;

// Filled by set_up before any benchmark runs. Forked children see it through their copy of the
// parent's memory, so nothing has to be passed to them.
struct Fixture {
  fs::path dir;
  uint64_t size = 0;
  std::string url;
  std::string ca;
  std::string pubkey_b64;
  std::string signature_b64;
  pid_t server = -1;
};
Fixture g;

// Totals of one side over its runs: the times are sums, to be divided by runs, while peak_rss is
// the highest value seen and pieces is the count from the latest run.
struct Measured {
  double seconds = 0;
  double transfer_seconds = 0; // the download alone: to the completion callback, or curl
  double peak_rss = 0;         // bytes
  double pieces = 0;
  int runs = 0;
};
Measured g_updater, g_tools;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void die(const std::string& message) {
  std::fprintf(stderr, "bench_updater: %s\n", message.c_str());
  std::exit(1);
}

// Writes pseudo-random data in blocks of 131072 words, which is 1 MiB, so the parent never holds
// the whole package and the forked children do not inherit it. The last block is cut to the bytes
// still missing.
void write_package(const fs::path& path, uint64_t size) {
  std::ofstream out(path, std::ios::binary);
  std::vector<uint64_t> block(1 << 17);
  uint64_t x = 0x9E3779B97F4A7C15ull;
  for (uint64_t written = 0; written < size;) {
    for (auto& word : block) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      word = x;
    }
    auto n = std::min<uint64_t>(size - written, block.size() * sizeof(uint64_t));
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
    written += n;
  }
}

// Returns the raw status of system, which is 0 only if the command ran and exited with 0.
int run_quiet(const std::string& command) {
  return std::system((command + " </dev/null >/dev/null 2>&1").c_str());
}

// The order matters: the package must exist before it is signed, the key pair before the
// signature, and the served folder before the server starts.
void set_up(uint64_t size) {
  char tmpl[] = "/tmp/corvane-bench-updater-XXXXXX";
  if (!mkdtemp(tmpl))
    die("cannot create a directory");
  g.dir = tmpl;
  g.size = size;
  fs::create_directories(g.dir / "www");
  write_package(g.dir / "www" / "package.AppImage", size);
  if (run_quiet("minisign -G -W -p " + (g.dir / "key.pub").string() + " -s " +
                (g.dir / "key.sec").string()) != 0 ||
      run_quiet("minisign -S -s " + (g.dir / "key.sec").string() + " -m " +
                (g.dir / "www/package.AppImage").string() + " -x " +
                (g.dir / "package.minisig").string()) != 0)
    die("minisign failed");
  g.pubkey_b64 = corvane::base64::encode(read_file(g.dir / "key.pub"));
  g.signature_b64 = corvane::base64::encode(read_file(g.dir / "package.minisig"));

  // The server's standard output comes back through this pipe; its first line is the port and its
  // second the path of the CA file.
  int out[2];
  if (pipe(out) != 0)
    die("pipe failed");
  g.server = fork();
  if (g.server == 0) {
    dup2(out[1], 1);
    close(out[0]);
    execl(CORVANE_RELEASE_SERVER, "release-server", "--root", (g.dir / "www").c_str(), "--tls-dir",
          g.dir.c_str(), static_cast<char*>(nullptr));
    // Reached only if execl fails. _exit leaves without running the exit handlers or flushing the
    // buffers copied from the parent.
    _exit(127);
  }
  // With the parent's write end closed, fgets meets end of file if the server dies before printing
  // both lines, instead of waiting forever.
  close(out[1]);
  FILE* lines = fdopen(out[0], "r");
  char port[32] = {}, ca[4096] = {};
  if (!std::fgets(port, sizeof port, lines) || !std::fgets(ca, sizeof ca, lines))
    die("release-server did not start");
  std::fclose(lines);
  // The path must lose its line break before use; the port needs no such step because atoi stops
  // at the first character that is not a digit.
  ca[std::strcspn(ca, "\n")] = '\0';
  g.ca = ca;
  g.url = "https://localhost:" + std::to_string(std::atoi(port)) + "/package.AppImage";
}

// Waits for the server to end before deleting the folder it serves from. The error code form of
// remove_all keeps a failed removal from throwing.
void tear_down() {
  if (g.server > 0) {
    kill(g.server, SIGTERM);
    waitpid(g.server, nullptr, 0);
  }
  std::error_code ec;
  fs::remove_all(g.dir, ec);
}

// Runs `child` in a new process and returns its wall time and peak resident set.
template <class Fn> std::pair<double, double> in_child(Fn child) {
  // The clock runs from before the fork until the child has been reaped, so process start and exit
  // are part of the time on both sides.
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0)
    _exit(child());
  int status = 0;
  rusage usage{};
  // wait4 reports the usage of this one child, whereas RUSAGE_CHILDREN would give the largest of
  // all children so far.
  wait4(pid, &status, 0, &usage);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    die("a child process failed");
  // Linux gives ru_maxrss in KiB, so 262144 becomes 268435456 bytes.
  return {seconds, static_cast<double>(usage.ru_maxrss) * 1024.0};
}

// The pointers in argv refer to the strings in args, which outlive the call, and the list must end
// in a null pointer. execvp returns only on failure; the 127 then becomes the exit code and
// in_child stops the benchmark.
std::pair<double, double> run_program(std::vector<std::string> args) {
  return in_child([&] {
    std::vector<char*> argv;
    for (auto& a : args)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execvp(argv[0], argv.data());
    return 127;
  });
}

void BM_UpdaterDownloadVerify(benchmark::State& state) {
  for (auto _ : state) {
    // The child's memory is its own, so it sends the piece count and the download time back
    // through a pipe.
    int report[2];
    if (pipe(report) != 0)
      die("pipe failed");
    auto [seconds, rss] = in_child([&] {
      close(report[0]);
      // Set only in the child and before the updater is prepared, so that its TLS connection
      // accepts the local server's certificate authority. The parent's environment stays
      // unchanged.
      setenv("SSL_CERT_FILE", g.ca.c_str(), 1);
      auto updater = corvane::updater::Updater::prepare({{g.url}, g.pubkey_b64},
                                                        corvane::semver::Version{}, g.dir / "x");
      if (!updater)
        return 2;
      // The release is built by hand from the fixture, so no manifest is fetched and the
      // measurement holds only the download and the verification.
      corvane::updater::Release release{corvane::semver::Version{}, {}, {}, g.url, g.signature_b64};
      double report_data[2] = {0, 0};
      auto start = std::chrono::steady_clock::now();
      // The second callback notes the time when the transfer completes; what download does after
      // that counts in the total but not in transfer_seconds.
      auto bytes = updater->download(
          release, [&](size_t, std::optional<uint64_t>) { ++report_data[0]; },
          [&] {
            report_data[1] =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
          });
      if (!bytes || bytes->size() != g.size) {
        if (!bytes)
          std::fprintf(stderr, "%s\n", bytes.error().message.c_str());
        return 3;
      }
      // The 16 bytes fit in the pipe's buffer, so the child can write them and exit although the
      // parent reads only after waiting for it.
      if (write(report[1], report_data, sizeof report_data) != sizeof report_data)
        return 4;
      return 0;
    });
    // While the parent held a write end, reading an empty pipe would block; once it is closed, a
    // missing report shows as a short read.
    close(report[1]);
    double report_data[2] = {0, 0};
    if (read(report[0], report_data, sizeof report_data) != sizeof report_data)
      die("no report from the child");
    close(report[0]);
    state.SetIterationTime(seconds);
    g_updater.seconds += seconds;
    g_updater.peak_rss = std::max(g_updater.peak_rss, rss);
    g_updater.pieces = report_data[0];
    g_updater.transfer_seconds += report_data[1];
    ++g_updater.runs;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * g.size));
  state.counters["peak_rss_MiB"] = g_updater.peak_rss / (1 << 20);
  state.counters["rss_per_package_byte"] = g_updater.peak_rss / static_cast<double>(g.size);
  state.counters["pieces"] = g_updater.pieces;
}

// curl discards the download and minisign checks the file already on disk. The two run one after
// the other, so their times add up, but the peak is the larger of the two and not their sum.
void BM_CurlPlusMinisign(benchmark::State& state) {
  const std::string file = (g.dir / "www" / "package.AppImage").string();
  for (auto _ : state) {
    auto [curl_s, curl_rss] =
        run_program({"curl", "-s", "-f", "--cacert", g.ca, "-o", "/dev/null", g.url});
    auto [mini_s, mini_rss] =
        run_program({"minisign", "-V", "-q", "-p", (g.dir / "key.pub").string(), "-m", file, "-x",
                     (g.dir / "package.minisig").string()});
    state.SetIterationTime(curl_s + mini_s);
    g_tools.seconds += curl_s + mini_s;
    g_tools.transfer_seconds += curl_s;
    g_tools.peak_rss = std::max({g_tools.peak_rss, curl_rss, mini_rss});
    ++g_tools.runs;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * g.size));
  state.counters["peak_rss_MiB"] = g_tools.peak_rss / (1 << 20);
}

} // namespace

// Manual time makes the library use the seconds measured around each child, leaving out the pipe
// handling in the loop.
BENCHMARK(BM_UpdaterDownloadVerify)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CurlPlusMinisign)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv) {
  uint64_t size_mib = 256;
  std::vector<char*> rest{argv[0]};
  for (int i = 1; i < argc; ++i) {
    // This option is taken out before the library sees the arguments. Without a value after it, it
    // is passed on like the others.
    if (std::strcmp(argv[i], "--size-mib") == 0 && i + 1 < argc) {
      size_mib = std::strtoull(argv[++i], nullptr, 10);
    } else {
      rest.push_back(argv[i]);
    }
  }
  int rest_argc = static_cast<int>(rest.size());
  benchmark::Initialize(&rest_argc, rest.data());
  set_up(size_mib << 20);
  benchmark::RunSpecifiedBenchmarks();
  // Both sides must have run, or there is no ratio and a mean would divide by zero; a benchmark
  // filter can leave one out.
  if (g_updater.runs && g_tools.runs) {
    double ours = g_updater.seconds / g_updater.runs, theirs = g_tools.seconds / g_tools.runs;
    std::printf(
        "package %llu MiB: updater %.3f s (download %.3f s), curl + minisign %.3f s (curl %.3f s), "
        "time ratio %.3f (goal <= 1.2); updater peak RSS %.1f MiB = %.3f x package (goal <= 1.1); "
        "%.0f pieces\n",
        static_cast<unsigned long long>(size_mib), ours,
        g_updater.transfer_seconds / g_updater.runs, theirs,
        g_tools.transfer_seconds / g_tools.runs, ours / theirs, g_updater.peak_rss / (1 << 20),
        g_updater.peak_rss / static_cast<double>(g.size), g_updater.pieces);
  }
  tear_down();
  benchmark::Shutdown();
  return 0;
}
