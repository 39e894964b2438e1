/*
 * Draws a whole programme from one seed: first an independent stream, then the dependent streams
 * that go with it. Channel-map bits are dealt out to the dependents, and each dependent's coding
 * mode follows from the number of channels in its map. All parts share one rate, block count and
 * frame count, so frame i of every part covers the same time. Once the parts exist, their frames
 * are interleaved into one byte stream. The chanmaps list has no entry for the independent part,
 * so dependent d pairs with chanmaps[d] but with parts[d + 1].
 */
#include "support/eac3_programme.h"

#include <algorithm>
#include <array>
#include <bit>
#include <optional>
#include <random>

#include "decoder/decoder.h"

namespace ombrel::test {
namespace {

// Locations of the channel map bits, first bit first; -1: no second channel.
constexpr std::array<std::array<int, 2>, 16> bit_locations = {{
    {LOCATION_L, -1},
    {LOCATION_C, -1},
    {LOCATION_R, -1},
    {LOCATION_LS, -1},
    {LOCATION_RS, -1},
    {LOCATION_LC, LOCATION_RC},
    {LOCATION_LRS, LOCATION_RRS},
    {LOCATION_CS, -1},
    {LOCATION_TS, -1},
    {LOCATION_LSD, LOCATION_RSD},
    {LOCATION_LW, LOCATION_RW},
    {LOCATION_VHL, LOCATION_VHR},
    {LOCATION_VHC, -1},
    {LOCATION_LTS, LOCATION_RTS},
    {LOCATION_LFE2, -1},
    {LOCATION_LFE, -1},
}};
constexpr int lfe_bit = 15;
constexpr int rear_pair_bit = 6;

// Bit 0 is the most significant of the sixteen: bit 0 gives 0x8000, bit 15 gives 1.
int bit_mask(int bit) {
    return 0x8000 >> bit;
}

// Coding modes with n full-bandwidth channels.
std::vector<int> modes_with(int n) {
    // n must lie in 0 to 5. The entry for 0 is empty, so a caller that picks from the result needs
    // at least one channel.
    static const std::vector<int> modes[6] = {{}, {1}, {2, 0}, {3, 4}, {5, 6}, {7}};
    return modes[n];
}

}  // namespace

std::vector<int> chanmap_locations(int chanmap) {
    std::vector<int> out;
    for (int bit = 0; bit < 16; ++bit)
        if (chanmap & bit_mask(bit))
            for (int l : bit_locations[bit])
                if (l >= 0) out.push_back(l);
    return out;
}

std::vector<int> coding_mode_locations(int acmod, int lfeon) {
    static const std::vector<int> modes[8] = {
        {LOCATION_L, LOCATION_R},
        {LOCATION_C},
        {LOCATION_L, LOCATION_R},
        {LOCATION_L, LOCATION_C, LOCATION_R},
        {LOCATION_L, LOCATION_R, LOCATION_CS},
        {LOCATION_L, LOCATION_C, LOCATION_R, LOCATION_CS},
        {LOCATION_L, LOCATION_R, LOCATION_LS, LOCATION_RS},
        {LOCATION_L, LOCATION_C, LOCATION_R, LOCATION_LS, LOCATION_RS},
    };
    std::vector<int> out = modes[acmod];
    if (lfeon) out.push_back(LOCATION_LFE);
    return out;
}

eac3_random_programme make_random_eac3_programme(std::uint32_t seed,
                                                 const eac3_random_options& options) {
    // The changed seed keeps the layout draws apart from those of part 0, whose generator is
    // seeded with seed itself.
    std::mt19937 rng(seed ^ 0x5eed'0005u);
    auto range = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    auto chance = [&rng](double p) {
        return std::uniform_real_distribution<double>(0, 1)(rng) < p;
    };

    eac3_random_programme p;
    eac3_random_options base = options;
    base.dither_share = 0.0;
    base.spx_noise_share = 0.0;
    // A value of 3 is not taken over but redrawn: the generator reads it as a half-rate stream,
    // and the programme sticks to the three full rates.
    base.fscod = options.fscod >= 0 && options.fscod < 3 ? options.fscod : range(0, 2);
    base.numblkscod = options.numblkscod >= 0 ? options.numblkscod : range(0, 3);
    // A quarter of the programmes are 7.1: 3/2+LFE and the rear pair.
    const bool seven_one = chance(0.25);
    eac3_random_options independent = base;
    if (seven_one) independent.acmod = 7, independent.lfeon = 1;
    p.parts.push_back(make_random_eac3_stream(seed, independent));
    p.locations.push_back(coding_mode_locations(p.parts[0].acmod, p.parts[0].lfeon));
    const int frames = static_cast<int>(p.parts[0].frames.size());

    // Channel-map bits not yet given to a dependent; the independent
    // substream's locations stay free, so that dependents replace them.
    std::vector<int> free_bits(16);
    for (int b = 0; b < 16; ++b) free_bits[b] = b;
    std::shuffle(free_bits.begin(), free_bits.end(), rng);
    const int dependents = seven_one ? 1 : range(1, 8);
    for (int d = 0; d < dependents && !free_bits.empty(); ++d) {
        int chanmap = 0;
        if (seven_one) {
            chanmap = bit_mask(rear_pair_bit);
        } else {
            // Up to five full-bandwidth channels and the LFE; each of the
            // last dependents takes what is left, so that every bit occurs.
            const int want = d == dependents - 1 ? 16 : range(1, 4);
            int fbw = 0;
            for (std::size_t i = 0; i < free_bits.size() && want > 0;) {
                const int bit = free_bits[i];
                const int n = bit == lfe_bit ? 0 : (bit_locations[bit][1] >= 0 ? 2 : 1);
                // A map with only the LFE does not count as enough, so the search goes on for a
                // full-bandwidth bit. The count is of bits, so a pair counts once here but twice
                // in fbw.
                const bool enough =
                    fbw > 0 && std::popcount(static_cast<unsigned>(chanmap)) >= want;
                if (fbw + n > 5 || enough) {
                    // A bit that does not fit is passed over, not the end of the search: with fbw
                    // at 4 a pair is skipped, yet a later single channel still fits.
                    ++i;
                    continue;
                }
                chanmap |= bit_mask(bit);
                fbw += n;
                free_bits.erase(free_bits.begin() + static_cast<long>(i));
            }
            if (fbw == 0) {  // the LFE alone cannot be a frame
                if (chanmap) free_bits.push_back(lfe_bit);
                break;
            }
        }
        const std::vector<int> at = chanmap_locations(chanmap);
        const int lfeon = (chanmap & bit_mask(lfe_bit)) ? 1 : 0;
        // Only bit 15 sets lfeon; LFE2 is counted among the full-bandwidth channels.
        const int fbw = static_cast<int>(at.size()) - lfeon;
        const std::vector<int> modes = modes_with(fbw);
        eac3_random_options part = base;
        part.acmod = modes[static_cast<std::size_t>(range(0, static_cast<int>(modes.size()) - 1))];
        part.lfeon = lfeon;
        part.without |= EAC3_CONVERTED;
        // A whole multiple of the block count gives the same number of frames: 4 frames of 2
        // blocks ask for 8 blocks, which the generator rounds to 4 frames again. The interleaving
        // below indexes every part by the same i.
        part.min_blocks = part.max_blocks = frames * p.parts[0].blocks_per_frame;
        p.parts.push_back(
            make_random_eac3_stream(seed * 16 + static_cast<std::uint32_t>(d) + 1, part));
        // A map the coding mode gives by itself may be left out.
        const bool implied = at == coding_mode_locations(part.acmod, lfeon);
        p.chanmaps.push_back(implied && chance(0.5) ? -1 : chanmap);
        p.locations.push_back(at);
    }

    for (int i = 0; i < frames; ++i) {
        const eac3_built_frame frame = build_eac3_frame(p.parts[0].frames[i]);
        p.bytes.insert(p.bytes.end(), frame.bytes.begin(), frame.bytes.end());
        for (std::size_t d = 0; d + 1 < p.parts.size(); ++d) {
            std::optional<int> chanmap;
            if (p.chanmaps[d] >= 0) chanmap = p.chanmaps[d];
            const eac3_built_frame dependent = build_eac3_frame(
                as_dependent_frame(p.parts[d + 1].frames[i], static_cast<int>(d), chanmap));
            p.bytes.insert(p.bytes.end(), dependent.bytes.begin(), dependent.bytes.end());
        }
    }
    return p;
}

}  // namespace ombrel::test
