// Cost of the decoder's stages on real data, and of whole frames.
//
// The stage benchmarks take their inputs from the first block of a bundled
// 3/2+LFE stream: its exponents and bit allocation, and the bit position of
// its mantissas, so that the mix of codes is the one real streams have.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "decoder/bit_allocation.h"
#include "decoder/bit_reader.h"
#include "decoder/decoder.h"
#include "decoder/decoder_state.h"
#include "decoder/exponents.h"
#include "decoder/mantissas.h"
#include "decoder/mixing.h"
#include "decoder/tables.h"

namespace {

using namespace ombrel;

const char* const surround_stream = OMBREL_TEST_DATA "/demo_3-2lfe.ac3";  // 448 kbit/s
const char* const stereo_stream = OMBREL_TEST_DATA "/l_2-0_48k_192k.ac3";
// Two seconds of FFmpeg-encoded tones, chirps and noise (3/2+LFE, 448 kbit/s):
// 64 distinct frames whose mix of bit-allocation codes no branch predictor
// learns, unlike one fixture block decoded over and over.
const char* const synthetic_stream = OMBREL_BENCH_DATA "/synthetic_3-2lfe_448k.ac3";

std::vector<std::uint8_t> read_stream(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Frame offsets and lengths of a bare stream.
struct frame_ref {
    std::size_t at;
    int length;
};
std::vector<frame_ref> split_frames(const std::vector<std::uint8_t>& s) {
    std::vector<frame_ref> frames;
    std::size_t pos = 0;
    while (pos + 7 <= s.size()) {
        int flags, rate, bit_rate;
        const int length = decoder_check_header(s.data() + pos, &flags, &rate, &bit_rate);
        if (length == 0 || pos + length > s.size()) break;
        frames.push_back({pos, length});
        pos += length;
    }
    return frames;
}

// Walks the blocks of the first frame_count frames of a stream: calls
// seen(decoder, flags) after each block's side information, then reads its
// mantissas with the reference path, which moves the reader to the next
// block. Returns false when a frame or block fails. The decoder points into
// the stream, so a caller that keeps copies of it keeps the stream too.
template <typename F>
bool for_each_block(const std::vector<std::uint8_t>& stream, int frame_count, F seen) {
    const std::vector<frame_ref> frames = split_frames(stream);
    if (static_cast<int>(frames.size()) < frame_count) return false;
    alignas(16) audio_sample out[6 * 256];
    const audio_sample gains[5] = {0.5, 0.35, 0.5, 0.35, 0.35};
    decoder_state* d = decoder_create(1);
    bool ok = true;
    for (int f = 0; ok && f < frame_count; ++f) {
        int wanted = LAYOUT_3_2 | FLAG_LFE;
        audio_sample level = 1.0;
        ok = decoder_start_frame(d, stream.data() + frames[f].at, &wanted, &level, 384.0) == 0;
        for (int b = 0; ok && b < 6; ++b) {
            block_flags flags{};
            ok = read_block_side_info(d, &flags) == 0;
            if (!ok) break;
            seen(d, flags);
            dequantize_block_plain(d, {out, gains, flags.dithflag, out + 5 * 256, 1.0});
        }
    }
    decoder_destroy(d);
    return ok;
}

// The same over the first 16 frames of the synthetic stream (96 blocks).
template <typename F>
bool for_each_synthetic_block(F seen) {
    return for_each_block(read_stream(synthetic_stream), 16, seen);
}

// A decoder positioned after the side information of the first block of the
// surround stream's first frame: its envelopes and allocation are real, and
// the reader stands at the first mantissa.
struct first_block {
    std::vector<std::uint8_t> stream = read_stream(surround_stream);
    decoder_state* state = decoder_create(1);
    block_flags flags{};
    const std::uint8_t* mantissa_word = nullptr;
    std::int32_t mantissa_word_offset = 0;
    std::uint32_t mantissa_bits_left = 0;
    std::uint32_t mantissa_current = 0;
    bool ok = false;

    first_block() {
        if (stream.empty() || !state) return;
        int wanted = LAYOUT_3_2 | FLAG_LFE;
        audio_sample level = 1.0;
        if (decoder_start_frame(state, stream.data(), &wanted, &level, 384.0)) return;
        if (read_block_side_info(state, &flags)) return;
        mantissa_word = state->word_ptr;
        mantissa_word_offset = state->word_offset;
        mantissa_bits_left = state->bits_left;
        mantissa_current = state->current_word;
        ok = true;
    }
    ~first_block() { decoder_destroy(state); }
    void rewind_to_mantissas() {
        state->word_ptr = mantissa_word;
        state->word_offset = mantissa_word_offset;
        state->bits_left = mantissa_bits_left;
        state->current_word = mantissa_current;
    }
};

// Field widths in the proportions of a block: mostly short mantissa codes,
// some flags, a few long fields.
void bm_bit_reading(benchmark::State& state) {
    std::vector<std::uint8_t> frame(3840);
    std::mt19937 rng(3);
    for (auto& b : frame) b = static_cast<std::uint8_t>(rng());
    static constexpr unsigned widths[16] = {5, 7, 3, 1, 4, 7, 2, 5, 6, 1, 9, 3, 16, 5, 7, 4};
    decoder_state* d = decoder_create(1);
    d->frame_start = frame.data();
    d->frame_end = frame.data() + frame.size();
    const int reads = 3840 * 8 / 85 * 16;  // 85 bits per round of widths
    for (auto _ : state) {
        bits_attach(d, frame.data());
        std::uint32_t sum = 0;
        for (int i = 0; i < reads; ++i) sum += bits_read(d, widths[i & 15]);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * reads);
    decoder_destroy(d);
}

// One channel's worth of exponents (84 groups, of which a channel takes a
// half under strategy 2, a quarter under 3) with random valid deltas.
void bm_exponents(benchmark::State& state, int strategy) {
    const int groups = strategy == 1 ? 84 : strategy == 2 ? 42 : 21;
    std::mt19937 rng(4);
    std::vector<std::uint8_t> bits((84 * 7 + 7) / 8 + 8);
    int e = 12;
    std::size_t at = 0;
    for (int g = 0; g < 84; ++g) {
        int digits[3];
        for (int& m : digits) {
            int delta;
            do delta = static_cast<int>(rng() % 5) - 2;
            while (e + delta < 0 || e + delta > 24);
            e += delta;
            m = delta + 2;
        }
        const unsigned code = 25 * digits[0] + 5 * digits[1] + digits[2];
        for (int b = 6; b >= 0; --b, ++at)
            if ((code >> b) & 1) bits[at / 8] |= static_cast<std::uint8_t>(0x80 >> (at % 8));
    }
    decoder_state* d = decoder_create(1);
    d->frame_start = bits.data();
    d->frame_end = bits.data() + bits.size();
    std::uint8_t out[256];
    for (auto _ : state) {
        bits_attach(d, bits.data());
        const int failed = decode_exponents(d, strategy, groups, 12, out + 1);
        benchmark::DoNotOptimize(failed);
        benchmark::DoNotOptimize(out);
    }
    decoder_destroy(d);
}

// Bit allocation of the first block's five full-bandwidth channels.
void bm_compute_bap(benchmark::State& state) {
    first_block fb;
    if (!fb.ok) return state.SkipWithError("cannot set up the first block");
    decoder_state* d = fb.state;
    for (auto _ : state) {
        for (int ch = 0; ch < 5; ++ch)
            compute_bap(d, &d->fbw_alloc[ch], 0, 0, d->endmant[ch], 0, 0, &d->fbw_envelope[ch]);
        benchmark::DoNotOptimize(d->fbw_envelope[4].bap);
    }
    state.SetItemsProcessed(state.iterations() * 5);
}

// Every channel's allocation in the first 16 frames of the synthetic stream
// (96 blocks: five full-bandwidth channels up to their end, the coupling
// channel when there is one, the LFE), each with the parameters its block
// had, in turn. Reports the cost per bin.
void bm_compute_bap_blocks(benchmark::State& state) {
    struct allocation {
        std::uint16_t codes;
        std::uint8_t csnroffst;
        alloc_params alloc;
        int bndstart, start, end, fastleak, slowleak;
        channel_envelope envelope;
    };
    std::vector<allocation> calls;
    const bool ok = for_each_synthetic_block([&](const decoder_state* d, const block_flags&) {
        auto add = [&](const alloc_params& a, int bndstart, int start, int end, int fastleak,
                       int slowleak, const channel_envelope& e) {
            calls.push_back(
                {d->bit_alloc_codes, d->csnroffst, a, bndstart, start, end, fastleak, slowleak, e});
        };
        for (int ch = 0; ch < 5; ++ch)
            add(d->fbw_alloc[ch], 0, 0, d->endmant[ch], 0, 0, d->fbw_envelope[ch]);
        if (d->chincpl)
            add(d->cpl_alloc, d->cpl_start_band, d->cpl_start, d->cpl_end, d->cpl_fastleak * 256,
                d->cpl_slowleak * 256, d->cpl_envelope);
        add(d->lfe_alloc, 0, 0, 7, 0, 0, d->lfe_envelope);
    });
    if (!ok) return state.SkipWithError("the synthetic stream did not decode");
    decoder_state* d = decoder_create(1);
    std::int64_t bins = 0;
    for (auto _ : state) {
        for (allocation& c : calls) {
            d->bit_alloc_codes = c.codes;
            d->csnroffst = c.csnroffst;
            compute_bap(d, &c.alloc, c.bndstart, c.start, c.end, c.fastleak, c.slowleak,
                        &c.envelope);
            bins += c.end - c.start;
        }
        benchmark::DoNotOptimize(calls.data());
        benchmark::ClobberMemory();
    }
    decoder_destroy(d);
    state.counters["ns/bin"] = benchmark::Counter(
        static_cast<double>(bins), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["calls"] = static_cast<double>(calls.size());
}

// All mantissas of the first block (five channels, the coupling channel after
// the first coupled one, then the LFE), read again from the same bits: the
// case a branch predictor learns best.
template <void (*Dequantize)(decoder_state*, const block_targets&)>
void bm_dequantize(benchmark::State& state) {
    first_block fb;
    if (!fb.ok) return state.SkipWithError("cannot set up the first block");
    decoder_state* d = fb.state;
    alignas(16) audio_sample out[6 * 256];
    const audio_sample gains[5] = {0.5, 0.35, 0.5, 0.35, 0.35};
    int bins = 0;
    for (int ch = 0; ch < 5; ++ch) bins += d->endmant[ch];
    const block_targets to{out, gains, fb.flags.dithflag, out + 5 * 256, 1.0};
    for (auto _ : state) {
        fb.rewind_to_mantissas();
        Dequantize(d, to);
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations() * bins);
}

// The mantissas of distinct blocks in turn: the first frames of a stream
// (16 of the synthetic stream, 96 blocks; the 47 of the demo stream), each
// held as the decoder stood after its side information, so that code mixes
// and run lengths change from call to call as in a real decode. Reports the
// cost per block.
template <void (*dequantize)(decoder_state*, const block_targets&)>
void bm_dequantize_blocks(benchmark::State& state, const char* path, int frame_count) {
    struct snapshot {
        decoder_state state;
        block_flags flags;
        std::ptrdiff_t mantissas;  // bit position of the first mantissa
    };
    std::vector<snapshot> blocks;
    const std::vector<std::uint8_t> stream = read_stream(path);
    const bool ok =
        for_each_block(stream, frame_count, [&](decoder_state* d, const block_flags& flags) {
            blocks.push_back({*d, flags, bits_position(d)});
        });
    if (!ok) return state.SkipWithError("the stream did not decode");
    alignas(16) audio_sample out[6 * 256];
    const audio_sample gains[5] = {0.5, 0.35, 0.5, 0.35, 0.35};
    std::size_t next = 0;
    for (auto _ : state) {
        snapshot& s = blocks[next];
        next = next + 1 == blocks.size() ? 0 : next + 1;
        bits_set_position(&s.state, s.mantissas);
        dequantize(&s.state, {out, gains, s.flags.dithflag, out + 5 * 256, 1.0});
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations());
}

template <void (*dequantize)(decoder_state*, const block_targets&)>
void bm_synthetic_blocks(benchmark::State& state) {
    bm_dequantize_blocks<dequantize>(state, synthetic_stream, 16);
}
template <void (*dequantize)(decoder_state*, const block_targets&)>
void bm_demo_blocks(benchmark::State& state) {
    bm_dequantize_blocks<dequantize>(state, surround_stream, 47);
}

// One block mix on five blocks of coefficients: a fold with sums, the
// surround-compatible fold, a fold with copies, and a fold with the surround
// level at 0 (surround blocks not read).
void bm_mix_channels(benchmark::State& state, int acmod, int flags, double slev) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> value(-1.0, 1.0);
    std::vector<audio_sample> input(5 * 256);
    for (auto& v : input) v = value(rng);
    std::vector<audio_sample> blocks(5 * 256);
    for (auto _ : state) {
        std::memcpy(blocks.data(), input.data(), input.size() * sizeof(audio_sample));
        mix_channels(blocks.data(), acmod, flags, 384.0, 0.7071067811865476, slev);
        benchmark::DoNotOptimize(blocks.data());
        benchmark::ClobberMemory();
    }
}

// Overlap blocks of 3/2 folded to stereo brought back to five channels.
void bm_restore_delay_layout(benchmark::State& state) {
    std::vector<audio_sample> blocks(5 * 256, 0.25);
    for (auto _ : state) {
        restore_delay_layout(blocks.data(), LAYOUT_3_2, LAYOUT_2_0);
        benchmark::DoNotOptimize(blocks.data());
        benchmark::ClobberMemory();
    }
}

// Whole frames, start to sixth block, over and over through one stream.
void bm_frames(benchmark::State& state, const char* path, int wanted) {
    const std::vector<std::uint8_t> stream = read_stream(path);
    const std::vector<frame_ref> frames = split_frames(stream);
    if (frames.empty()) return state.SkipWithError("no frames in the stream");
    decoder_state* d = decoder_create(1);
    std::size_t next = 0;
    std::int64_t decoded = 0;
    for (auto _ : state) {
        const frame_ref& f = frames[next];
        next = next + 1 == frames.size() ? 0 : next + 1;
        int flags = wanted;
        audio_sample level = 1.0;
        if (decoder_start_frame(d, stream.data() + f.at, &flags, &level, 384.0))
            return state.SkipWithError("a frame did not start");
        for (int block = 0; block < 6; ++block)
            if (decoder_next_block(d)) return state.SkipWithError("a block failed");
        benchmark::DoNotOptimize(decoder_sample_buffer(d));
        ++decoded;
    }
    state.counters["frames/s"] =
        benchmark::Counter(static_cast<double>(decoded), benchmark::Counter::kIsRate);
    decoder_destroy(d);
}

// Both CRC words of the surround stream's frames (1792 bytes each), frame
// after frame: the cost the check adds to each decoded frame.
void bm_frame_crc(benchmark::State& state) {
    const std::vector<std::uint8_t> stream = read_stream(surround_stream);
    const std::vector<frame_ref> frames = split_frames(stream);
    if (frames.empty()) return state.SkipWithError("no frames in the stream");
    std::size_t next = 0;
    std::int64_t bytes = 0;
    for (auto _ : state) {
        const frame_ref& f = frames[next];
        next = next + 1 == frames.size() ? 0 : next + 1;
        if (decoder_check_crc(stream.data() + f.at, f.length))
            return state.SkipWithError("a frame failed its CRC");
        bytes += f.length;
    }
    state.SetBytesProcessed(bytes);
}

BENCHMARK(bm_bit_reading)->Name("bit_reading_frame");
BENCHMARK_CAPTURE(bm_exponents, d15_253, 1)->Name("decode_exponents_d15_253");
BENCHMARK_CAPTURE(bm_exponents, d25_253, 2)->Name("decode_exponents_d25_253");
BENCHMARK_CAPTURE(bm_exponents, d45_253, 3)->Name("decode_exponents_d45_253");
BENCHMARK(bm_compute_bap)->Name("compute_bap_5ch");
BENCHMARK(bm_compute_bap_blocks)->Name("compute_bap_synthetic_blocks");
BENCHMARK(bm_dequantize<dequantize_block>)->Name("dequantize_block");
BENCHMARK(bm_dequantize<dequantize_block_plain>)->Name("dequantize_block_plain");
BENCHMARK(bm_dequantize<dequantize_block_fast>)->Name("dequantize_block_fast");
BENCHMARK(bm_synthetic_blocks<dequantize_block>)->Name("dequantize_synthetic_blocks");
BENCHMARK(bm_synthetic_blocks<dequantize_block_fast>)->Name("dequantize_synthetic_blocks_fast");
BENCHMARK(bm_synthetic_blocks<dequantize_block_fast_baseline>)
    ->Name("dequantize_synthetic_blocks_fast_baseline");
BENCHMARK(bm_synthetic_blocks<dequantize_block_plain>)->Name("dequantize_synthetic_blocks_plain");
BENCHMARK(bm_demo_blocks<dequantize_block>)->Name("dequantize_demo_blocks");
BENCHMARK(bm_demo_blocks<dequantize_block_fast>)->Name("dequantize_demo_blocks_fast");
BENCHMARK(bm_demo_blocks<dequantize_block_plain>)->Name("dequantize_demo_blocks_plain");
BENCHMARK(bm_frame_crc)->Name("frame_crc_448k");
BENCHMARK_CAPTURE(bm_mix_channels, 3_2_to_2_0, LAYOUT_3_2, LAYOUT_2_0, 0.5);
BENCHMARK_CAPTURE(bm_mix_channels, 3_2_to_surround, LAYOUT_3_2, LAYOUT_SURROUND, 0.5);
BENCHMARK_CAPTURE(bm_mix_channels, 3_2_to_1_0, LAYOUT_3_2, LAYOUT_1_0, 0.5);
BENCHMARK_CAPTURE(bm_mix_channels, 3_2_to_2_2, LAYOUT_3_2, LAYOUT_2_2, 0.5);
BENCHMARK_CAPTURE(bm_mix_channels, 2_2_to_2_0_no_surround, LAYOUT_2_2, LAYOUT_2_0, 0.0);
BENCHMARK(bm_restore_delay_layout)->Name("restore_delay_layout_3_2_from_2_0");
BENCHMARK_CAPTURE(bm_frames, frame_3_2_lfe_six_out, surround_stream,
                  LAYOUT_3_2 | FLAG_LFE | FLAG_ADJUST_LEVEL);
BENCHMARK_CAPTURE(bm_frames, frame_3_2_lfe_stereo_out, surround_stream,
                  LAYOUT_2_0 | FLAG_ADJUST_LEVEL);
BENCHMARK_CAPTURE(bm_frames, frame_2_0_stereo_out, stereo_stream, LAYOUT_2_0 | FLAG_ADJUST_LEVEL);
BENCHMARK_CAPTURE(bm_frames, synthetic_frame_3_2_lfe_six_out, synthetic_stream,
                  LAYOUT_3_2 | FLAG_LFE | FLAG_ADJUST_LEVEL);
BENCHMARK_CAPTURE(bm_frames, synthetic_frame_3_2_lfe_stereo_out, synthetic_stream,
                  LAYOUT_2_0 | FLAG_ADJUST_LEVEL);

}  // namespace
