// Cost per call of the FFT kernels and of the two inverse transforms.
#include <benchmark/benchmark.h>

#include <array>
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

BENCHMARK(bm_fft<64, fft_64>)->Name("fft_64");
BENCHMARK(bm_fft<128, fft_128>)->Name("fft_128");
BENCHMARK(bm_transform<inverse_transform_long>)->Name("inverse_transform_long");
BENCHMARK(bm_transform<inverse_transform_short>)->Name("inverse_transform_short");
BENCHMARK(bm_transform_pair)->Name("inverse_transform_long_pair");

}  // namespace
