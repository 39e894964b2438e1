// Private layout of the decoder record and its per-channel records.
#pragma once

#include <cstdint>

#include "decoder/decoder.h"

namespace ombrel {

struct transform_set;

// Bit-allocation parameters of one channel.
struct alloc_params {
    std::uint8_t fsnroffst_fgaincod;  // fsnroffst in bits 6..3, fgaincod in bits 2..0
    std::uint8_t deltbae;             // 0 reuse, 1 new, 2 none, 3 reserved (as 0)
    std::int8_t deltba[50];           // per band: -4..-1, +1..+4, or 0
};

// Exponents and bit-allocation pointer codes of one channel. bap follows exp
// directly so that one pointer reaches both.
struct channel_envelope {
    std::uint8_t exp[256];
    std::int8_t bap[256];
};

// The sample store: MAX_OUTPUT_CHANNELS output blocks, then as many blocks of
// overlap, each channel's DELAY_OFFSET samples after its output block.
inline constexpr int DELAY_OFFSET = MAX_OUTPUT_CHANNELS * BLOCK_SAMPLES;
inline constexpr int SAMPLE_STORE_SAMPLES = 2 * DELAY_OFFSET;

// The metadata codes of an E-AC-3 frame that only describe the stream,
// kept for decoder_frame_info; -1 where the frame does not carry them.
struct eac3_metadata {
    std::int8_t dmixmod;
    std::int8_t ltrtcmixlev;
    std::int8_t lorocmixlev;
    std::int8_t ltrtsurmixlev;
    std::int8_t lorosurmixlev;
    std::int8_t lfemixlevcod;
    std::int8_t dsurmod;
};
inline constexpr eac3_metadata no_eac3_metadata = {-1, -1, -1, -1, -1, -1, -1};

// Coupling bands: up to 18 of standard coupling, 22 of enhanced coupling.
inline constexpr int MAX_COUPLING_BANDS = 22;

// Enhanced coupling parameters of each channel by band, as last sent in the
// frame: amplitude, angle and chaos codes.
struct enhanced_coupling_params {
    std::uint8_t amplitude[5][MAX_COUPLING_BANDS];
    std::uint8_t angle[5][MAX_COUPLING_BANDS];
    std::uint8_t chaos[5][MAX_COUPLING_BANDS];
};

// Spectral extension as the blocks of a frame leave it. Bins are positions
// in a channel's block of 256.
inline constexpr int MAX_SPX_BANDS = 17;
struct spx_params {
    std::uint8_t in_use;
    std::uint8_t channels;      // bit i: channel i is extended
    std::uint8_t first_coords;  // channels whose next coordinates come without spxcoe
    std::uint8_t copy_start;    // the first bin copied upward
    std::uint8_t begin;         // the first extended bin (the copy region ends here)
    std::uint8_t end;           // one past the last extended bin
    std::uint8_t nbands;
    std::uint8_t band_size[MAX_SPX_BANDS];
    std::uint8_t structure[MAX_SPX_BANDS];  // by sub-band, as last sent in the frame
    // Per channel and band: the coordinate times the signal and noise blend.
    audio_sample signal_gain[5][MAX_SPX_BANDS];
    audio_sample noise_gain[5][MAX_SPX_BANDS];
};

// Frame-level side information of an E-AC-3 frame that its blocks read.
struct eac3_frame_info {
    std::uint8_t blkswe;
    std::uint8_t dithflage;
    std::uint8_t bamode;
    std::uint8_t frmfgaincode;
    std::uint8_t dbaflde;
    std::uint8_t skipflde;
    std::uint8_t snroffststr;
    std::uint8_t frmcsnroffst;
    std::uint8_t frmfsnroffst;
    std::uint8_t convsnroffst_present;  // independent substreams carry converter SNR offsets
    std::uint8_t cplstre;               // bit b: block b sends a coupling strategy
    std::uint8_t cplinu;                // bit b: coupling in use in block b
    std::uint8_t cplexpstr[6];
    std::uint8_t chexpstr[6][5];
    std::uint8_t lfeexpstr[6];
    // Channels whose next coupling coordinates come without a cplcoe flag, and
    // whether the next coupling leak values come without a cplleake flag: both
    // hold at the frame start and again after a block without coupling.
    std::uint8_t first_cpl_coords;
    std::uint8_t first_cpl_leak;
    std::uint8_t ecplinu;  // the coupling strategy in force is enhanced coupling
    enhanced_coupling_params ecpl;
    // Channels under the adaptive hybrid transform (bits as the allocation
    // masks: full-bandwidth channels, then LFE and coupling), and those of
    // them whose six blocks of mantissas are still to be read.
    std::uint8_t aht_in_use;
    std::uint8_t aht_pending;
    std::uint8_t block_failed;  // a block's mantissas held a reserved code
    std::int8_t spxattencod[5];  // the notch of each channel's extension, -1 none
};

// Coefficients of the channels under the adaptive hybrid transform, per
// channel (full-bandwidth 0..4, LFE, coupling) six blocks of bins, before
// exponent scaling.
inline constexpr int HYBRID_CHANNELS = 7;
inline constexpr int HYBRID_LFE = 5;
inline constexpr int HYBRID_CPL = 6;

struct decoder_state;

// A programme frame: each dependent frame is decoded by a record of its own
// (made with the decoder, so that its overlap carries on from frame to
// frame), and the blocks of every substream are gathered location by
// location into one buffer.
struct programme_state {
    decoder_state* dependents[MAX_DEPENDENT_FRAMES];
    std::uint8_t dependent_count;  // in the frame under way; 0 when it has none
    std::uint8_t channels;         // delivered locations
    audio_sample* samples;         // MAX_PROGRAMME_CHANNELS blocks
    // The block each delivered location comes from, in delivery order.
    const audio_sample* source[MAX_PROGRAMME_CHANNELS];
};

struct decoder_state {
    std::uint8_t fscod;
    std::uint8_t rate_shift;
    std::uint8_t acmod;
    std::uint8_t lfeon;
    // Per programme (the second only in 1+1), for decoder_frame_info.
    std::int8_t dialnorm[2];  // -1 when absent
    std::int16_t langcod[2];  // -1 when absent
    eac3_metadata eac3_meta;
    audio_sample clev;
    audio_sample slev;
    std::int32_t output_flags;
    audio_sample base_level;
    audio_sample bias;
    std::int32_t dynrng_enabled;
    audio_sample block_level;
    void* dynrng_data;
    dynrng_function dynrng_callback;

    std::uint8_t chincpl;
    std::uint8_t phsflginu;
    std::uint8_t cpl_start;
    std::uint8_t cpl_end;
    std::uint32_t cplbndstrc;  // bit s: the sub-band after the range's first s + 1 joins its band
    std::uint8_t cpl_narrow;   // sub-bands of 6 bins at the start (enhanced coupling below bin 37)
    // Each coupled channel's gain on the coupling channel, by band.
    audio_sample cplco[5][MAX_COUPLING_BANDS];
    std::uint8_t cpl_start_band;
    std::uint8_t ncplbnd;
    std::uint8_t rematflg;
    std::uint8_t endmant[5];
    std::uint16_t bit_alloc_codes;

    // Bitstream reader (see bit_reader.h). word_ptr never passes frame_end.
    const std::uint8_t* word_ptr;
    std::int32_t word_offset;  // of current_word from frame_start
    std::uint32_t bits_left;
    std::uint32_t current_word;
    std::uint16_t dither_position;    // the dither register, as its place in dither_cycle
    const std::uint8_t* frame_start;  // first byte of the current frame
    const std::uint8_t* frame_end;    // one past its last byte

    std::uint8_t csnroffst;
    alloc_params cpl_alloc;
    alloc_params fbw_alloc[5];
    alloc_params lfe_alloc;
    std::uint8_t cpl_fastleak;
    std::uint8_t cpl_slowleak;
    spx_params spx;  // never in use in AC-3 frames
    channel_envelope cpl_envelope;
    channel_envelope fbw_envelope[5];
    channel_envelope lfe_envelope;

    const transform_set* transforms;   // chosen by decoder_create
    std::uint8_t shuffled_codes;       // bit allocation by byte shuffles, chosen by decoder_create
    std::uint8_t wide_mantissa_steps;  // the AVX2 build of the mantissa lists, chosen likewise
    audio_sample* samples;  // SAMPLE_STORE_SAMPLES: the current blocks, then each channel's overlap
    std::int32_t delay_downmixed;

    std::uint8_t eac3;           // the frame uses the E-AC-3 syntax
    std::uint16_t chanmap;       // a dependent frame's channel map; 0 when it sends none
    programme_state* programme;  // null in the records of dependent frames
    std::uint8_t block_count;
    std::uint8_t block_index;  // the next block to decode
    eac3_frame_info eac3_frame;
    audio_sample hybrid_coeffs[HYBRID_CHANNELS][6 * BLOCK_SAMPLES];
};

// Per-block flags read with the side information and used by the mantissa
// and output stages of the same block.
struct block_flags {
    std::uint8_t blksw[5];
    std::uint8_t dithflag[5];
};

// decoder_start_frame without the test of the frame's role, for the
// records that decode dependent frames.
int start_substream_frame(decoder_state* state, const std::uint8_t* buf, int* flags,
                          audio_sample* level, audio_sample bias);

// The blocks of one record, without its programme's dependents.
int next_substream_block(decoder_state* state);

// Sets what a frame starts afresh once it is accepted; level is the
// negotiated output level.
void reset_frame_state(decoder_state* state, int blocks, audio_sample level, audio_sample bias);

// The two halves of decoder_next_block. The first reads the side information
// of the frame's next block in its syntax and moves on to the block after it
// (returns 1 on an invalid block, before any mantissa is read); the second
// reads the mantissas and produces the block's output samples.
int read_block_side_info(decoder_state* state, block_flags* flags);
void output_audio_block(decoder_state* state, const block_flags& flags);

// The side information of one AC-3 or E-AC-3 block (state->block_index).
int read_audio_block_side_info(decoder_state* state, block_flags* flags);
int read_eac3_block_side_info(decoder_state* state, block_flags* flags);

}  // namespace ombrel
