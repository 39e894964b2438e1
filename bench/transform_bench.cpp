// Cost per call of the FFT kernels and of the two inverse transforms.
#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <random>

#include "decoder/transform.h"

namespace {

using namespace ombrel;

template <std::size_t N>
std::array<double, N> random_values(unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> value(-1.0, 1.0);
    std::array<double, N> out;
    for (auto& v : out) v = value(rng);
    return out;
}

// Each call starts from the same input (a 16 N-byte copy, in L1 cache) so the
// values neither grow nor decay from one iteration to the next.
template <int N, void (*Fft)(complex_value*)>
void bm_fft(benchmark::State& state) {
    const auto values = random_values<2 * N>(1);
    std::array<complex_value, N> input;
    for (int i = 0; i < N; ++i) input[i] = {values[2 * i], values[2 * i + 1]};
    std::array<complex_value, N> z;
    for (auto _ : state) {
        z = input;
        Fft(z.data());
        benchmark::DoNotOptimize(z.data());
        benchmark::ClobberMemory();
    }
}

// Fresh coefficients each call (the transform writes samples over them), and
// a delay that carries over from call to call as in the decoder.
template <void (*Transform)(audio_sample*, audio_sample*, audio_sample)>
void bm_transform(benchmark::State& state) {
    const auto coefficients = random_values<256>(2);
    std::array<audio_sample, 256> data;
    std::array<audio_sample, 256> delay{};
    for (auto _ : state) {
        data = coefficients;
        Transform(data.data(), delay.data(), 384.0);
        benchmark::DoNotOptimize(data.data());
        benchmark::ClobberMemory();
    }
}

// Two long blocks in one call; the time is for both.
void bm_transform_pair(benchmark::State& state) {
    const auto coefficients = random_values<256>(2);
    const auto others = random_values<256>(3);
    std::array<audio_sample, 256> data0, data1;
    std::array<audio_sample, 256> delay0{}, delay1{};
    for (auto _ : state) {
        data0 = coefficients;
        data1 = others;
        inverse_transform_long_pair(data0.data(), delay0.data(), 384.0, data1.data(), delay1.data(),
                                    384.0);
        benchmark::DoNotOptimize(data0.data());
        benchmark::DoNotOptimize(data1.data());
        benchmark::ClobberMemory();
    }
}

// N blocks in one call of a transform-set entry (the time is for all N),
// each with its own coefficients and delay. The four-lane entries are
// skipped where the processor or the build has no AVX2.
// Lanes-wide FFTs (Lanes transforms side by side); the time is for all.
template <int N, typename V, void (*Fft)(complex_lanes<V>*)>
void bm_fft_lanes(benchmark::State& state) {
    if (sizeof(V) == 32 && (!avx2_transforms || choose_transforms(1) != avx2_transforms)) {
        state.SkipWithError("no AVX2 here");
        return;
    }
    const auto values = random_values<2 * N * sizeof(V) / 8>(1);
    std::array<complex_lanes<V>, N> input, z;
    std::memcpy(input.data(), values.data(), sizeof input);
    for (auto _ : state) {
        z = input;
        Fft(z.data());
        benchmark::DoNotOptimize(z.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(bm_fft_lanes<64, simd::v2d, fft_64_pair>)->Name("fft_64_pair");
BENCHMARK(bm_fft_lanes<64, simd::v4d, fft_64_quad>)->Name("fft_64_quad");
BENCHMARK(bm_fft_lanes<128, simd::v2d, fft_128_pair>)->Name("fft_128_pair");
BENCHMARK(bm_fft_lanes<128, simd::v4d, fft_128_quad>)->Name("fft_128_quad");

void bm_set_entry(benchmark::State& state, int blocks, bool four_lane,
                  void (*transform_set::*entry)(const transform_job*)) {
    const transform_set* set = four_lane ? avx2_transforms : &baseline_transforms;
    if (four_lane && (!set || choose_transforms(1) != set)) {
        state.SkipWithError("no AVX2 here");
        return;
    }
    const auto coefficients = random_values<256 * 4>(4);
    std::array<audio_sample, 256 * 4> data;
    std::array<audio_sample, 128 * 4> delay{};
    transform_job jobs[4];
    for (int b = 0; b < blocks; ++b)
        jobs[b] = {data.data() + 256 * b, delay.data() + 128 * b, 384.0};
    for (auto _ : state) {
        data = coefficients;
        (set->*entry)(jobs);
        benchmark::DoNotOptimize(data.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK_CAPTURE(bm_set_entry, long_two_baseline, 2, false, &transform_set::long_two);
BENCHMARK_CAPTURE(bm_set_entry, long_two_avx2, 2, true, &transform_set::long_two);
BENCHMARK_CAPTURE(bm_set_entry, long_four_avx2, 4, true, &transform_set::long_four);
BENCHMARK_CAPTURE(bm_set_entry, long_one_baseline, 1, false, &transform_set::long_one);
BENCHMARK_CAPTURE(bm_set_entry, long_one_avx2, 1, true, &transform_set::long_one);
BENCHMARK_CAPTURE(bm_set_entry, short_one_baseline, 1, false, &transform_set::short_one);
BENCHMARK_CAPTURE(bm_set_entry, short_one_avx2, 1, true, &transform_set::short_one);
BENCHMARK_CAPTURE(bm_set_entry, short_two_avx2, 2, true, &transform_set::short_two);

BENCHMARK(bm_fft<64, fft_64>)->Name("fft_64");
BENCHMARK(bm_fft<128, fft_128>)->Name("fft_128");
BENCHMARK(bm_transform<inverse_transform_long>)->Name("inverse_transform_long");
BENCHMARK(bm_transform<inverse_transform_short>)->Name("inverse_transform_short");
BENCHMARK(bm_transform_pair)->Name("inverse_transform_long_pair");

}  // namespace
