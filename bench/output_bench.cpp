// Cost of the file writers per block: rounding, conversion to 16 bits,
// interleaving and the hand-over to stdio, into a stream that discards.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <random>

#include "output/output.h"
#include "output/sample_conversion.h"

namespace {

using namespace ombrel;

void play_blocks(benchmark::State& state, output_instance* (*open)(), int flags) {
    std::unique_ptr<output_instance> out(open());
    std::FILE* sink = std::fopen("/dev/null", "wb");
    out->set_stream(sink);
    int wanted = flags;
    audio_sample level, bias;
    out->setup(48000, &wanted, &level, &bias);
    // Biased samples a little beyond full scale, as a loud decode gives.
    static audio_sample samples[12 * BLOCK_SAMPLES];
    std::mt19937 random(7);
    std::uniform_real_distribution<double> value(384.0 - 1.2, 384.0 + 1.2);
    for (auto& v : samples) v = value(random);
    for (auto _ : state) benchmark::DoNotOptimize(out->play(flags, samples));
    state.SetItemsProcessed(state.iterations());
    std::fclose(sink);
}

void BM_WavStereoBlock(benchmark::State& state) {
    play_blocks(state, open_wav, LAYOUT_2_0);
}
BENCHMARK(BM_WavStereoBlock);

void BM_Wav6Block(benchmark::State& state) {
    play_blocks(state, open_wav6, LAYOUT_3_2 | FLAG_LFE);
}
BENCHMARK(BM_Wav6Block);

void BM_AiffBlock(benchmark::State& state) {
    play_blocks(state, open_aif, LAYOUT_2_0);
}
BENCHMARK(BM_AiffBlock);

// The conversion alone, vector path against the plain one, for the
// layouts 2/0, 3/2 and 3/2+LFE.
void pack_block(benchmark::State& state, void (*pack)(const audio_sample*, std::int16_t*, int)) {
    const int flags = static_cast<int>(state.range(0));
    static audio_sample samples[6 * BLOCK_SAMPLES];
    std::mt19937 random(7);
    std::uniform_real_distribution<double> value(384.0 - 1.2, 384.0 + 1.2);
    for (auto& v : samples) v = value(random);
    static std::int16_t frames[6 * BLOCK_SAMPLES];
    for (auto _ : state) {
        pack(samples, frames, flags);
        benchmark::DoNotOptimize(frames);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_PackFrames(benchmark::State& state) {
    pack_block(state, pack_wav_frames);
}
BENCHMARK(BM_PackFrames)->Arg(LAYOUT_2_0)->Arg(LAYOUT_3_2)->Arg(LAYOUT_3_2 | FLAG_LFE);

void BM_PackFramesPlain(benchmark::State& state) {
    pack_block(state, pack_wav_frames_plain);
}
BENCHMARK(BM_PackFramesPlain)->Arg(LAYOUT_2_0)->Arg(LAYOUT_3_2)->Arg(LAYOUT_3_2 | FLAG_LFE);

}  // namespace
