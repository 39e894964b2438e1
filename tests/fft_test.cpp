#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <numbers>
#include <random>
#include <vector>

#include "decoder/fft_order.h"
#include "decoder/transform.h"

namespace ombrel {
namespace {

using cld = std::complex<long double>;

struct fft_size {
    int n;
    fft_routine run;
    const int* order;
};

constexpr auto order8 = split_radix_order<8>();
constexpr auto order16 = split_radix_order<16>();
constexpr auto order32 = split_radix_order<32>();
constexpr auto order64 = split_radix_order<64>();
constexpr auto order128 = split_radix_order<128>();

const fft_size sizes[] = {
    {8, fft_8, order8.data()},    {16, fft_16, order16.data()},    {32, fft_32, order32.data()},
    {64, fft_64, order64.data()}, {128, fft_128, order128.data()},
};

class Fft : public ::testing::Test {};

// Stores the natural-order signal x in the kernel's input order, runs it,
// and returns the largest distance from the direct DFT of x.
long double max_dft_error(const fft_size& size, const std::vector<cld>& x) {
    const int n = size.n;
    std::vector<complex_value> z(n);
    for (int i = 0; i < n; ++i) {
        const cld v = x[size.order[i]];
        z[i] = {static_cast<double>(v.real()), static_cast<double>(v.imag())};
    }
    size.run(z.data());
    long double worst = 0;
    for (int k = 0; k < n; ++k) {
        cld sum = 0;
        for (int m = 0; m < n; ++m) {
            const long double a = -2 * std::numbers::pi_v<long double> * ((m * k) % n) / n;
            sum += x[m] * cld(std::cos(a), std::sin(a));
        }
        worst = std::max(worst, std::abs(cld(z[k].re, z[k].im) - sum));
    }
    return worst;
}

TEST_F(Fft, EverySizeMatchesDirectDft) {
    std::mt19937_64 rng(42);
    std::uniform_real_distribution<double> value(-1.0, 1.0);
    for (const auto& size : sizes) {
        for (int trial = 0; trial < 4; ++trial) {
            std::vector<cld> x(size.n);
            for (auto& v : x) v = cld(value(rng), value(rng));
            EXPECT_LT(max_dft_error(size, x), 1e-12L) << "N = " << size.n;
        }
    }
}

TEST_F(Fft, ImpulsesGiveConstantAndRootsOfUnity) {
    for (const auto& size : sizes) {
        const int n = size.n;
        // Sample 1 sits at the start of the second half, sample N - 1 at the
        // start of the fourth quarter.
        EXPECT_EQ(size.order[n / 2], 1);
        EXPECT_EQ(size.order[3 * n / 4], n - 1);
        struct impulse {
            int sample;
            double direction;  // sign of the exponent in the expected result
        };
        for (const impulse imp : {impulse{0, 0.0}, impulse{1, -1.0}, impulse{n - 1, 1.0}}) {
            std::vector<complex_value> z(n, complex_value{0.0, 0.0});
            for (int i = 0; i < n; ++i) {
                if (size.order[i] == imp.sample) z[i].re = 1.0;
            }
            size.run(z.data());
            for (int k = 0; k < n; ++k) {
                const double a = imp.direction * 2 * std::numbers::pi * k / n;
                EXPECT_NEAR(z[k].re, std::cos(a), 1e-14)
                    << "N " << n << " x[" << imp.sample << "] k " << k;
                EXPECT_NEAR(z[k].im, std::sin(a), 1e-14)
                    << "N " << n << " x[" << imp.sample << "] k " << k;
            }
        }
    }
}

// The public combining pass must give the same bits as the pass inside the
// kernels: build 32 and 128 points from their sub-transforms by hand.
TEST_F(Fft, CombinePassRebuildsLargerKernels) {
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> value(-1.0, 1.0);
    complex_value whole[128];
    complex_value parts[128];
    for (auto& v : whole) v = {value(rng), value(rng)};

    std::memcpy(parts, whole, sizeof whole);
    fft_32(whole);
    fft_16(parts);
    fft_8(parts + 16);
    fft_8(parts + 24);
    fft_combine(parts, cos_table_32, 8);
    EXPECT_EQ(std::memcmp(whole, parts, 32 * sizeof(complex_value)), 0);

    for (auto& v : whole) v = {value(rng), value(rng)};
    std::memcpy(parts, whole, sizeof whole);
    fft_128(whole);
    fft_64(parts);
    fft_32(parts + 64);
    fft_32(parts + 96);
    fft_combine(parts, cos_table_128, 32);
    EXPECT_EQ(std::memcmp(whole, parts, sizeof whole), 0);
}

}  // namespace
}  // namespace ombrel
