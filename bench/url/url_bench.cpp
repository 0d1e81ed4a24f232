// ns per URL for parse + serialise. Each iteration parses every test input (against its base when
// it has one) and reads its href; the per-URL figure is the "ns/URL" counter.
#include <benchmark/benchmark.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "url/url.hpp"

namespace {

using corvane::url::Url;

struct Case {
  std::string input;
  std::optional<Url> base;
};

// Parsing with exceptions off turns a missing or malformed file into an empty list, which the
// benchmark reports as an error.
std::vector<Case> load_cases() {
  std::ifstream in(std::string(CORVANE_URL_TESTDATA) + "/urltestdata.json");
  std::stringstream text;
  text << in.rdbuf();
  std::vector<Case> cases;
  auto data = nlohmann::json::parse(text.str(), nullptr, false);
  if (data.is_discarded())
    return cases;
  for (const auto& e : data) {
    // Entries that are not objects, such as comment strings, hold no test.
    if (!e.is_object())
      continue;
    Case c{e["input"].get<std::string>(), std::nullopt};
    if (e["base"].is_string()) {
      auto base = Url::parse(e["base"].get<std::string>());
      // A case whose base does not parse is dropped whole, while inputs that fail to parse
      // themselves are kept and timed too.
      if (!base)
        continue;
      c.base = std::move(*base);
    }
    cases.push_back(std::move(c));
  }
  return cases;
}

void BM_ParseSerializeTestData(benchmark::State& state) {
  // Static because the library may call this function several times while it looks for an
  // iteration count; the file and the bases are then read once.
  static const std::vector<Case> cases = load_cases();
  if (cases.empty()) {
    state.SkipWithError("urltestdata.json not found");
    return;
  }
  size_t bytes = 0;
  for (auto _ : state) {
    for (const auto& c : cases) {
      auto url = Url::parse(c.input, c.base ? &*c.base : nullptr);
      if (url) {
        bytes += url->href().size();
        benchmark::DoNotOptimize(url->href().data());
      }
    }
  }
  benchmark::DoNotOptimize(bytes);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * cases.size()));
  // Rate and invert together give seconds per URL: 800 cases over 1000 iterations in 0.4 s come to
  // 0.0000005 s, shown as 500n.
  state.counters["ns/URL"] =
      benchmark::Counter(static_cast<double>(cases.size()) * state.iterations(),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ParseSerializeTestData);

// What a permission check does per page call: parse the caller's address and compare origins.
void BM_PageOriginCheck(benchmark::State& state) {
  // Parsed outside the loop, so only the page's address and the comparison are timed.
  const Url own = Url::parse("https://app.corvane.com.br/").value();
  for (auto _ : state) {
    auto page = Url::parse("https://app.corvane.com.br/painel/clientes?aba=dados#topo");
    benchmark::DoNotOptimize(page && page->same_origin(own));
  }
}
BENCHMARK(BM_PageOriginCheck);

void BM_ParseInternationalHost(benchmark::State& state) {
  for (auto _ : state) {
    // The literal is split because a hex escape takes every hex digit that follows, and the c of
    // the next part would join it.
    auto url = Url::parse("https://b\xC3\xBC"
                          "cher.example/");
    benchmark::DoNotOptimize(url.ok());
  }
}
BENCHMARK(BM_ParseInternationalHost);

} // namespace

BENCHMARK_MAIN();
