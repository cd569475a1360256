// CRC throughput per path, beside other CRC-32/MPEG-2 implementations measured
// in the same run. A path the CPU lacks, or a peer library that was not found
// at build time, is left out of the run.
// Run: build/release/bench/glimbrel_bench
#include "crc32/crc32.h"
#include "crc32/crc32_fold_constants.h"
#include "crc32/crc32_paths.h"
#include "glimbrel/glimbrel.h"

#if defined(GLIMBREL_BENCH_CLMUL_CEILING)
#include "clmul_ceiling.h"
#endif

#include <benchmark/benchmark.h>

#if defined(GLIMBREL_BENCH_BOOST)
#include <boost/crc.hpp>
#endif
#if defined(GLIMBREL_BENCH_ISAL)
#include <isa-l/crc.h>
#endif

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<std::uint8_t> bench_data(std::size_t size)
{
    std::vector<std::uint8_t> data(size);
    std::uint32_t x = 0x9E3779B9u;
    for (auto& b : data) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<std::uint8_t>(x >> 24);
    }
    return data;
}

// The register the peers must reproduce: no fill is needed at these sizes,
// which are multiples of 4. Unused when no peer library was found.
[[maybe_unused]] std::uint32_t expected_register(const std::vector<std::uint8_t>& data)
{
    return crc32_path_update(crc32_path::slice16, 0xFFFFFFFFu, data.data(), data.size());
}

void finish(benchmark::State& state)
{
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void crc32_path_throughput(benchmark::State& state, crc32_path path)
{
    const auto data = bench_data(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(crc32_path_update(path, 0xFFFFFFFFu, data.data(), data.size()));
    }
    finish(state);
}

// The public accumulator as the tool calls it, on the path chosen at start.
void crc32_accumulator_throughput(benchmark::State& state)
{
    const auto data = bench_data(static_cast<std::size_t>(state.range(0)));
    state.SetLabel(crc32_path_name(crc32_active_path()));
    for (auto _ : state) {
        crc32_context context;
        crc32_init(&context);
        crc32_update(&context, data.data(), static_cast<std::int32_t>(data.size()));
        std::uint32_t result = 0;
        crc32_finalize(&context, &result);
        benchmark::DoNotOptimize(result);
    }
    finish(state);
}

// The C library's call, through the shared library's entry as a program or
// Python's ctypes calls it: the accumulator's work plus the call, the 1 GiB
// steps and the zero fill.
void library_crc32_throughput(benchmark::State& state)
{
    const auto data = bench_data(static_cast<std::size_t>(state.range(0)));
    state.SetLabel(glimbrel_crc32_path());
    for (auto _ : state) {
        const glimbrel_u32 crc = glimbrel_crc32_update(GLIMBREL_CRC32_INIT, data.data(), data.size());
        benchmark::DoNotOptimize(glimbrel_crc32_payload_finish(crc, data.size()));
    }
    finish(state);
}

// What memory alone allows: every 64-bit word of the buffer read once and
// folded into eight sums, one cache line per step, with the same prefetch
// as the folding paths (the same distance, from the same size on): the
// least work a CRC over the buffer could do.
void memory_read_sweep_lines(const std::uint8_t* bytes, std::size_t size, std::size_t prefetch_end, std::uint64_t* sums)
{
    std::size_t offset = 0;
    for (; offset + 64 <= prefetch_end; offset += 64) {
#if defined(__GNUC__)
        __builtin_prefetch(bytes + offset + crc32_fold_prefetch_distance);
#endif
        for (std::size_t k = 0; k < 8; ++k) {
            std::uint64_t word;
            std::memcpy(&word, bytes + offset + 8 * k, sizeof word);
            sums[k] ^= word;
        }
    }
    for (; offset + 64 <= size; offset += 64) {
        for (std::size_t k = 0; k < 8; ++k) {
            std::uint64_t word;
            std::memcpy(&word, bytes + offset + 8 * k, sizeof word);
            sums[k] ^= word;
        }
    }
}

void memory_read_sweep(benchmark::State& state)
{
    const auto data = bench_data(static_cast<std::size_t>(state.range(0)));
    const bool prefetch = data.size() >= crc32_fold_prefetch_minimum;
    const std::size_t prefetch_end = prefetch ? data.size() - crc32_fold_prefetch_distance : 0;
    for (auto _ : state) {
        std::uint64_t sums[8] = {};
        memory_read_sweep_lines(data.data(), data.size(), prefetch_end, sums);
        benchmark::DoNotOptimize(sums);
    }
    finish(state);
}

#if defined(GLIMBREL_BENCH_CLMUL_CEILING)
void clmul_ceiling(benchmark::State& state, std::uint64_t (*loop)(std::size_t))
{
    for (auto _ : state) {
        benchmark::DoNotOptimize(loop(static_cast<std::size_t>(state.range(0))));
    }
    finish(state);
}
#endif

#if defined(GLIMBREL_BENCH_BOOST)
void boost_crc_optimal_throughput(benchmark::State& state)
{
    using mpeg2 = boost::crc_optimal<32, 0x04C11DB7, 0xFFFFFFFF, 0, false, false>;
    const auto data = bench_data(static_cast<std::size_t>(state.range(0)));
    mpeg2 check;
    check.process_bytes(data.data(), data.size());
    if (check.checksum() != expected_register(data)) {
        state.SkipWithError("Boost.CRC disagrees with the reference");
        return;
    }
    for (auto _ : state) {
        mpeg2 crc;
        crc.process_bytes(data.data(), data.size());
        benchmark::DoNotOptimize(crc.checksum());
    }
    finish(state);
}
#endif

#if defined(GLIMBREL_BENCH_ISAL)
// ISA-L's crc32_ieee inverts on entry and exit; inverting its result for a
// zero start gives the register with no final XOR.
void isal_crc32_ieee_throughput(benchmark::State& state)
{
    const auto data = bench_data(static_cast<std::size_t>(state.range(0)));
    if (~crc32_ieee(0, data.data(), data.size()) != expected_register(data)) {
        state.SkipWithError("ISA-L disagrees with the reference");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(~crc32_ieee(0, data.data(), data.size()));
    }
    finish(state);
}
#endif

// The in-between sizes give bench/end_to_end.py's curve its knees: where the
// vector setup stops dominating, and where L3 gives way to memory.
void sizes(benchmark::internal::Benchmark* b)
{
    b->Arg(64)->Arg(256)->Arg(1 << 10)->Arg(4 << 10)->Arg(64 << 10)->Arg(1 << 20)->Arg(8 << 20)->Arg(16 << 20)->Arg(
        64 << 20);
}

const int s_registered = [] {
    for (crc32_path path : crc32_all_paths) {
        // An unsupported path would only add error lines, one per size.
        if (!crc32_path_supported(path)) {
            continue;
        }
        const std::string name = std::string("crc32/") + crc32_path_name(path);
        benchmark::RegisterBenchmark(name.c_str(), crc32_path_throughput, path)->Apply(sizes);
    }
    benchmark::RegisterBenchmark("crc32/accumulator", crc32_accumulator_throughput)->Apply(sizes);
    benchmark::RegisterBenchmark("crc32/library", library_crc32_throughput)->Apply(sizes);
    benchmark::RegisterBenchmark("limit/memory_read_sweep", memory_read_sweep)->Apply(sizes);
#if defined(GLIMBREL_BENCH_CLMUL_CEILING)
    // The same CPU checks as the paths'.
    if (crc32_path_supported(crc32_path::vpclmul)) {
        benchmark::RegisterBenchmark("limit/vpclmul_multiplier", clmul_ceiling, bench_clmul_ceiling)->Arg(1 << 20);
    }
    if (crc32_path_supported(crc32_path::vpclmul512)) {
        benchmark::RegisterBenchmark("limit/vpclmul512_multiplier", clmul_ceiling, bench_clmul_ceiling_512)
            ->Arg(1 << 20);
    }
#endif
#if defined(GLIMBREL_BENCH_BOOST)
    benchmark::RegisterBenchmark("peer/boost_crc_optimal", boost_crc_optimal_throughput)->Apply(sizes);
#endif
#if defined(GLIMBREL_BENCH_ISAL)
    benchmark::RegisterBenchmark("peer/isal_crc32_ieee", isal_crc32_ieee_throughput)->Apply(sizes);
#endif
    return 0;
}();

} // namespace
