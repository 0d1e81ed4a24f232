// The package and its signatures are made once per run with the minisign program, in a
// temporary folder that is removed at the end.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base64/base64.hpp"
#include "minisign/minisign.hpp"

namespace {

namespace fs = std::filesystem;
constexpr std::size_t kPackageSize = std::size_t{256} << 20;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

bool run(const std::string& command) {
  // The shell gets an empty standard input, so a command that asks a question reads end of file
  // instead of waiting. Death by a signal counts as failure, like a non-zero exit.
  const int status = std::system((command + " >/dev/null 2>&1 </dev/null").c_str());
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Holds the package in memory and on disk, for the library and the program respectively. The
// constructor sets ready last, so a failure at any earlier step leaves it false and the benchmarks
// skip themselves.
struct Fixture {
  fs::path dir;
  std::string package;
  std::string key_b64;
  std::string prehashed_b64;
  std::string legacy_b64;
  bool ready = false;

  Fixture() {
    char tmpl[] = "/tmp/corvane-bench-minisign-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr)
      return;
    dir = tmpl;
    package.resize(kPackageSize);
    // A xorshift generator with a fixed seed gives the same bytes in each run. The seed must not
    // be zero, because zero would only produce zeros. The size is a multiple of 8, so no tail is
    // left unfilled.
    std::uint64_t x = 0x9E3779B97F4A7C15ULL;
    for (std::size_t i = 0; i + 8 <= package.size(); i += 8) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      std::memcpy(&package[i], &x, 8);
    }
    {
      // The inner scope closes the file, and so flushes it, before minisign signs it.
      std::ofstream out(dir / "package", std::ios::binary);
      out.write(package.data(), static_cast<std::streamsize>(package.size()));
    }
    const std::string program = MINISIGN_PROGRAM;
    const std::string d = dir.string();
    // The key pair comes first because both signatures need it, and -W makes it without a
    // password. The second signature uses -l, the legacy format, which signs the data itself
    // instead of its hash.
    if (program.empty() || !run(program + " -G -W -p " + d + "/key.pub -s " + d + "/key.sec") ||
        !run(program + " -S -s " + d + "/key.sec -m " + d + "/package -x " + d +
             "/prehashed.sig") ||
        !run(program + " -S -l -s " + d + "/key.sec -m " + d + "/package -x " + d +
             "/legacy.sig")) {
      return;
    }
    key_b64 = corvane::base64::encode(read_file(dir / "key.pub"));
    prehashed_b64 = corvane::base64::encode(read_file(dir / "prehashed.sig"));
    legacy_b64 = corvane::base64::encode(read_file(dir / "legacy.sig"));
    ready = true;
  }
  ~Fixture() {
    std::error_code ignored;
    if (!dir.empty())
      fs::remove_all(dir, ignored);
  }
};

// Built on first use and shared by all four benchmarks; its destructor removes the folder at
// normal exit.
Fixture& fixture() {
  static Fixture f;
  return f;
}

// The kernel's figure is a high-water mark, in KiB on Linux, and never falls. A difference of two
// readings therefore shows only growth beyond the highest peak so far.
long max_rss_kib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

void verify_in_memory(benchmark::State& state, bool prehashed) {
  Fixture& f = fixture();
  if (!f.ready) {
    state.SkipWithError("the minisign program could not make the fixture");
    return;
  }
  const long rss_before = max_rss_kib();
  for (auto _ : state) {
    auto status =
        corvane::minisign::verify(f.key_b64, prehashed ? f.prehashed_b64 : f.legacy_b64, f.package);
    if (!status.ok())
      state.SkipWithError(status.error().message.c_str());
    benchmark::DoNotOptimize(status);
  }
  // With 8 iterations of 256 MiB this reports 2 GiB of work.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPackageSize));
  // Peak memory beyond the package that is already held: what verifying adds.
  state.counters["extra_peak_KiB"] = static_cast<double>(max_rss_kib() - rss_before);
}

// The time here also covers starting a shell and the program, and reading the package from its
// file, none of which the in-memory variant does.
void verify_with_program(benchmark::State& state, bool prehashed) {
  Fixture& f = fixture();
  if (!f.ready) {
    state.SkipWithError("the minisign program could not make the fixture");
    return;
  }
  const std::string d = f.dir.string();
  const std::string command = std::string(MINISIGN_PROGRAM) + " -V -q -p " + d + "/key.pub -x " +
                              d + (prehashed ? "/prehashed.sig" : "/legacy.sig") + " -m " + d +
                              "/package";
  for (auto _ : state) {
    if (!run(command))
      state.SkipWithError("minisign -V failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPackageSize));
}

void BM_Verify_Prehashed(benchmark::State& s) {
  verify_in_memory(s, true);
}
void BM_Verify_Legacy(benchmark::State& s) {
  verify_in_memory(s, false);
}
void BM_MinisignProgram_Prehashed(benchmark::State& s) {
  verify_with_program(s, true);
}
void BM_MinisignProgram_Legacy(benchmark::State& s) {
  verify_with_program(s, false);
}

// Wall time is needed for the comparison: the work of the minisign child processes would not show
// in this process's own CPU time.
BENCHMARK(BM_Verify_Prehashed)->Unit(benchmark::kMillisecond)->Iterations(8)->UseRealTime();
BENCHMARK(BM_Verify_Legacy)->Unit(benchmark::kMillisecond)->Iterations(8)->UseRealTime();
BENCHMARK(BM_MinisignProgram_Prehashed)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(8)
    ->UseRealTime();
BENCHMARK(BM_MinisignProgram_Legacy)->Unit(benchmark::kMillisecond)->Iterations(8)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
