/*
 * Decodes a stream through the decoder's internal steps, so that facts can be noted between the
 * parsing of a block's side information and its output. survey_stream gathers one record per
 * block, and without_dither later uses the bit offsets in those records to edit a copy of the same
 * stream. The order inside a block matters: the flag position is taken before the side information
 * is read, and the block must be output before the next one begins.
 */
#include "stream_survey.h"

#include <memory>

#include "decoder/bit_reader.h"
#include "decoder/decoder.h"
#include "decoder/decoder_state.h"

namespace ombrel::test {
namespace {

// Indexed by acmod and without the LFE: entry 0 is 1+1 with two channels, entry 7 is 3/2 with
// five.
constexpr int full_bandwidth[8] = {2, 1, 2, 3, 3, 4, 4, 5};

struct decoder_deleter {
    void operator()(decoder_state* d) const { decoder_destroy(d); }
};

// Counts the words while passing their gains through unchanged.
audio_sample count_word(audio_sample gain, void* data) {
    ++*static_cast<int*>(data);
    return gain;
}

// Bits the reader has consumed since the start of the frame.
std::size_t bits_consumed(const decoder_state& d) {
    return static_cast<std::size_t>(bits_position(&d));
}

bool any_unmatched_code(const channel_envelope& e, int start, int end) {
    for (int k = start; k < end; ++k)
        if (e.bap[k] == 0 || e.bap[k] == 4) return true;
    return false;
}

// The channels whose hybrid-transform bins include some that FFmpeg decodes
// otherwise (see surveyed_block); their codes hold for the whole frame.
std::uint8_t hybrid_unmatched(const decoder_state& d, int n) {
    // Bits 0 to 4 stand for the full-bandwidth channels, bit 5 for the LFE and bit 6 for the
    // coupling channel. Plain AC-3 frames have no hybrid transform, so the mask is 0 for them.
    const unsigned aht = d.eac3 ? d.eac3_frame.aht_in_use : 0u;
    unsigned noise = 0;
    for (int ch = 0; ch < n; ++ch)
        if (((aht >> ch) & 1) && any_unmatched_code(d.fbw_envelope[ch], 0, d.endmant[ch]))
            noise |= 1u << ch;
    if ((aht & 64) && d.chincpl && any_unmatched_code(d.cpl_envelope, d.cpl_start, d.cpl_end))
        noise |= d.chincpl;
    if ((aht & 32) && any_unmatched_code(d.lfe_envelope, 0, 7)) noise |= 32;
    return static_cast<std::uint8_t>(noise);
}

}  // namespace

bool stream_survey::any_dither() const {
    for (const auto& b : blocks)
        if (b.dither || b.hybrid_unmatched) return true;
    return false;
}

int stream_survey::first_mixed_block_size() const {
    // With five channels all is 31: masks 0 and 31 are uniform, while 3 means two short and three
    // long. A mono stream can never be mixed.
    const unsigned all = (1u << channels) - 1;
    for (std::size_t i = 0; i < blocks.size(); ++i)
        if (blocks[i].blksw != 0 && blocks[i].blksw != all) return static_cast<int>(i);
    return -1;
}

stream_survey survey_stream(const std::vector<std::uint8_t>& stream) {
    stream_survey survey;
    std::unique_ptr<decoder_state, decoder_deleter> decoder(decoder_create(0));
    // Without a decoder the survey comes back empty, with acmod still -1.
    if (!decoder) return survey;
    decoder_state* d = decoder.get();

    int first_flags = -1;
    std::size_t pos = 0;
    while (pos + 7 <= stream.size()) {
        int stream_flags = 0, sample_rate = 0, bit_rate = 0;
        const int length =
            decoder_check_header(stream.data() + pos, &stream_flags, &sample_rate, &bit_rate);
        // No frame starts here, so the search moves on by a single byte.
        if (length == 0) {
            ++pos;
            continue;
        }
        // A last frame that is cut short ends the walk.
        if (pos + static_cast<std::size_t>(length) > stream.size()) break;
        const std::size_t frame_at = pos;
        // Moving on before the checks below means that a frame they reject is passed over whole,
        // not searched for sync words inside.
        pos += length;
        if (decoder_frame_role(stream.data() + frame_at) != FRAME_DECODED) continue;

        int flags = stream_flags | FLAG_LFE;
        audio_sample level = 1.0;
        if (decoder_start_frame(d, stream.data() + frame_at, &flags, &level, 0.0) != 0) continue;
        decoder_set_drc(d, count_word, &survey.dynamic_range_words);
        if (first_flags < 0) {
            first_flags = flags;
            survey.acmod = d->acmod;
            survey.channels = full_bandwidth[d->acmod];
        }
        // Frames whose flags differ from the first one's are still decoded and their gain words
        // counted, but their blocks are not recorded.
        const bool keep = flags == first_flags;
        const int n = full_bandwidth[d->acmod];
        survey.eac3 = d->eac3 != 0;
        for (int blk = 0; blk < decoder_block_count(d); ++blk) {
            surveyed_block b;
            // Each block opens with the block switch flags, then the dither flags.
            b.dither_flags_at = frame_at * 8 + bits_consumed(*d) + n;
            block_flags f;
            const int words_before = survey.dynamic_range_words;
            // A failure gives up the rest of the frame; blocks already recorded stay.
            if (read_block_side_info(d, &f) != 0) break;
            // count_word runs once per word, so a rise of two means that the block sent both.
            if (survey.dynamic_range_words - words_before == 2) ++survey.blocks_with_both_words;
            for (int ch = 0; ch < n; ++ch) {
                b.blksw |= static_cast<std::uint8_t>((f.blksw[ch] & 1) << ch);
                b.dither |= static_cast<std::uint8_t>((f.dithflag[ch] & 1) << ch);
                // Spectral extension blends in noise from each decoder's own
                // generator, as dither does.
                if ((d->spx.channels >> ch) & 1)
                    for (int band = 0; band < d->spx.nbands; ++band)
                        if (d->spx.noise_gain[ch][band] != 0.0) b.dither |= 1u << ch;
            }
            // The decoder keeps its levels at twice the requested one.
            b.level = d->block_level / d->base_level;
            // The samples are not used, but this step takes the reader past the block's mantissas,
            // and the next block's flag offset depends on that.
            output_audio_block(d, f);
            b.hybrid_unmatched = hybrid_unmatched(*d, n);
            if (keep) survey.blocks.push_back(b);
        }
    }
    return survey;
}

std::vector<std::uint8_t> without_dither(const std::vector<std::uint8_t>& stream,
                                         const stream_survey& survey) {
    std::vector<std::uint8_t> out = stream;
    for (const auto& b : survey.blocks)
        for (int ch = 0; ch < survey.channels; ++ch) {
            if (!((b.dither >> ch) & 1)) continue;
            const std::size_t bit = b.dither_flags_at + ch;
            // Bits count from the top of each byte: bit 6246 is in byte 780 under mask 0x80 >> 6 =
            // 0x02. The CRC words are left as they were, so the edited frames no longer match
            // them.
            out[bit / 8] &= static_cast<std::uint8_t>(~(0x80u >> (bit % 8)));
        }
    return out;
}

}  // namespace ombrel::test
