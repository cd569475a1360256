// Throughput of the payload CRC at sizes from a small stub to a large image.
// Run: build/release/bench/glimbrel_bench
#include "crc32.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

void crc32_update_throughput(benchmark::State& state)
{
    const auto size = static_cast<std::size_t>(state.range(0));
    std::vector<std::uint8_t> data(size);
    for (std::size_t i = 0; i < size; ++i) {
        data[i] = static_cast<std::uint8_t>(i * 131u + 7u);
    }
    for (auto _ : state) {
        crc32_context context;
        crc32_init(&context);
        crc32_update(&context, data.data(), static_cast<std::int32_t>(size));
        std::uint32_t result = 0;
        crc32_finalize(&context, &result);
        benchmark::DoNotOptimize(result);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

BENCHMARK(crc32_update_throughput)->Arg(64)->Arg(4 << 10)->Arg(1 << 20)->Arg(64 << 20);

} // namespace
