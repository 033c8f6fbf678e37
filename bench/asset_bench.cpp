// Cost of finding an asset by name once it is inflated: a hit, a miss that
// sorts among the names, and a name with backslashes to normalise.
#include <benchmark/benchmark.h>

#include <string_view>

#include "assets/asset_store.hpp"

namespace {

using namespace velmora;

void lookup(benchmark::State& state, std::string_view name) {
    benchmark::DoNotOptimize(AssetStore::get(name));  // inflate outside the loop
    for (auto _ : state) {
        auto file = AssetStore::get(name);
        benchmark::DoNotOptimize(file);
    }
}
BENCHMARK_CAPTURE(lookup, hit, "img/portrait.jpg");
BENCHMARK_CAPTURE(lookup, miss, "img/portrait.jpeg");
BENCHMARK_CAPTURE(lookup, backslashes, "img\\partners\\p-sable-bank.png");

}  // namespace
