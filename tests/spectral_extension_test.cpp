// Spectral extension synthesis on its own: where the copied bands come
// from, the coordinate and blend gains, the notch at band edges, and the
// noise's use of the dither register.
#include "decoder/spectral_extension.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include "decoder/dither.h"
#include "decoder/eac3_tables.h"

namespace ombrel {
namespace {

struct state_deleter {
    void operator()(decoder_state* s) const { std::free(s); }
};
using state_ptr = std::unique_ptr<decoder_state, state_deleter>;

// A zeroed record extending channel 0 from copy_start..begin upward in
// bands of the given sizes, every band with the same gains.
state_ptr extension(int copy_start, int begin, const std::vector<int>& sizes, double signal,
                    double noise) {
    state_ptr s(static_cast<decoder_state*>(std::calloc(1, sizeof(decoder_state))));
    spx_params& x = s->spx;
    x.in_use = 1;
    x.channels = 1;
    x.copy_start = static_cast<std::uint8_t>(copy_start);
    x.begin = static_cast<std::uint8_t>(begin);
    int end = begin;
    for (std::size_t b = 0; b < sizes.size(); ++b) {
        x.band_size[b] = static_cast<std::uint8_t>(sizes[b]);
        x.signal_gain[0][b] = signal * (b + 1);  // a gain of its own per band
        x.noise_gain[0][b] = noise;
        end += sizes[b];
    }
    x.end = static_cast<std::uint8_t>(end);
    x.nbands = static_cast<std::uint8_t>(sizes.size());
    for (auto& code : s->eac3_frame.spxattencod) code = -1;
    return s;
}

std::vector<double> ramp() {
    std::vector<double> tc(256, 0.0);
    for (int k = 0; k < 256; ++k) tc[k] = 1.0 + k;  // every bin tells where it came from
    return tc;
}

TEST(SpectralExtension, BandsWithoutNoiseAreTheirSourceScaledByTheCoordinate) {
    struct band_case {
        const char* what;
        int copy_start, begin;
        std::vector<int> sizes;
        std::vector<int> sources;  // first source bin of each band, -1: see wide
    };
    const band_case cases[] = {
        // Each band that would run past the copy region starts it again.
        {"two bands fit, the third starts again", 37, 61, {12, 12, 12}, {37, 49, 37}},
        {"a wide band that fits", 25, 73, {24, 24}, {25, 49}},
        {"a band as wide as the region", 49, 73, {12, 24}, {49, 49}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        state_ptr s = extension(c.copy_start, c.begin, c.sizes, 0.5, 0.0);
        std::vector<double> tc = ramp();
        const std::vector<double> before = tc;
        extend_spectrum(s.get(), tc.data(), 0);
        int bin = c.begin;
        for (std::size_t b = 0; b < c.sizes.size(); ++b) {
            for (int i = 0; i < c.sizes[b]; ++i, ++bin)
                ASSERT_EQ(tc[bin], before[c.sources[b] + i] * 0.5 * (b + 1)) << "bin " << bin;
        }
        for (int k = 0; k < c.begin; ++k) ASSERT_EQ(tc[k], before[k]) << "bin " << k;
        for (int k = bin; k < 256; ++k) ASSERT_EQ(tc[k], before[k]) << "bin " << k;
    }
}

TEST(SpectralExtension, ABandWiderThanTheCopyRegionRepeatsIt) {
    // 12 bins to copy from, a 36-bin band: the region three times over.
    state_ptr s = extension(49, 61, {36}, 1.0, 0.0);
    std::vector<double> tc = ramp();
    extend_spectrum(s.get(), tc.data(), 0);
    for (int i = 0; i < 36; ++i) EXPECT_EQ(tc[61 + i], 50.0 + i % 12) << i;
}

TEST(SpectralExtension, NotchAttenuatesFiveBinsAroundEveryEdge) {
    state_ptr s = extension(37, 61, {12, 12, 12}, 1.0, 0.0);
    s->eac3_frame.spxattencod[0] = 9;
    std::vector<double> tc = ramp();
    const std::vector<double> before = tc;
    extend_spectrum(s.get(), tc.data(), 0);
    const double* g = spx_attenuation[9];
    // Edges: the extension's start (bin 61) and the band that starts the
    // copy region again (bin 85); the band at 73 continues the copy. Bands
    // are scaled by 1, 2 and 3.
    EXPECT_DOUBLE_EQ(tc[59], before[59] * g[0]);
    EXPECT_DOUBLE_EQ(tc[60], before[60] * g[1]);
    EXPECT_DOUBLE_EQ(tc[61], before[37] * g[2]);
    EXPECT_DOUBLE_EQ(tc[62], before[38] * g[1]);
    EXPECT_DOUBLE_EQ(tc[63], before[39] * g[0]);
    EXPECT_DOUBLE_EQ(tc[64], before[40]);
    EXPECT_DOUBLE_EQ(tc[71], before[47]);
    EXPECT_DOUBLE_EQ(tc[73], before[49] * 2);
    EXPECT_DOUBLE_EQ(tc[83], before[59] * 2 * g[0]);
    EXPECT_DOUBLE_EQ(tc[84], before[60] * 2 * g[1]);
    EXPECT_DOUBLE_EQ(tc[85], before[37] * 3 * g[2]);
    EXPECT_DOUBLE_EQ(tc[86], before[38] * 3 * g[1]);
    EXPECT_DOUBLE_EQ(tc[87], before[39] * 3 * g[0]);
}

TEST(SpectralExtension, NoiseFollowsTheBandLevelAndAdvancesTheDitherRegister) {
    // Signal blended out entirely: the band holds noise of the source's
    // level, one register value per bin.
    state_ptr s = extension(25, 121, {48, 48}, 0.0, 1.0);
    std::vector<double> tc(256, 0.0);
    for (int k = 25; k < 121; ++k) tc[k] = (k % 2 ? 3.0 : -3.0);  // level 3
    s->dither_position = 1000;
    extend_spectrum(s.get(), tc.data(), 0);
    EXPECT_EQ(s->dither_position, 1000 + 96);
    for (int b = 0; b < 2; ++b) {
        double energy = 0;
        for (int k = 121 + 48 * b; k < 169 + 48 * b; ++k) energy += tc[k] * tc[k];
        const double rms = std::sqrt(energy / 48);
        EXPECT_GT(rms, 3.0 * 0.7) << "band " << b;
        EXPECT_LT(rms, 3.0 * 1.3) << "band " << b;
    }
    // The register wraps at the end of its cycle.
    s->dither_position = dither_period - 10;
    extend_spectrum(s.get(), tc.data(), 0);
    EXPECT_EQ(s->dither_position, 86);
}

TEST(SpectralExtension, CoordinateAndBlendGains) {
    struct gain_case {
        unsigned mstrspxco, spxcoexp, spxcomant, spxblnd;
        int centre, end;
        double coordinate, nratio;
    };
    const gain_case cases[] = {
        // (mantissa + 4) / 8 * 2^-(exponent + 3 master) * 32.
        {0, 0, 0, 31, 60, 100, 16.0, 0.0},
        {0, 0, 3, 31, 60, 100, 28.0, 0.0},
        {1, 2, 1, 31, 60, 100, 20.0 / 32, 0.0},
        // Exponent 15: mantissa / 4, no leading bit.
        {0, 15, 2, 31, 60, 100, 16.0 / 32768, 0.0},
        {0, 15, 0, 31, 60, 100, 0.0, 0.0},
        // Noise share: centre / end less the blend, within 0..1.
        {0, 0, 0, 16, 75, 100, 16.0, 0.25},
        {0, 0, 0, 0, 90, 100, 16.0, 0.9},
        {0, 0, 0, 31, 99, 100, 16.0, 0.99 - 31.0 / 32},
    };
    for (const auto& c : cases) {
        const spx_band_gain g =
            spx_gain(c.mstrspxco, c.spxcoexp, c.spxcomant, c.spxblnd, c.centre, c.end);
        EXPECT_DOUBLE_EQ(g.signal, c.coordinate * std::sqrt(1 - c.nratio))
            << c.spxcoexp << " " << c.spxcomant << " " << c.spxblnd;
        EXPECT_DOUBLE_EQ(g.noise, c.coordinate * std::sqrt(c.nratio))
            << c.spxcoexp << " " << c.spxcomant << " " << c.spxblnd;
    }
}

}  // namespace
}  // namespace ombrel
