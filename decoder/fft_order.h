// Input order of the split-radix FFT kernels, as constant data.
//
// The N-point kernel expects position i to hold sample split_radix_order<N>()[i]:
// the even samples (in the N/2-point order), then the samples 4m + 1 and the
// samples 4m - 1 (each in the N/4-point order). Storing the input this way
// is what lets the kernels run without any bit-reversal pass.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>

namespace ombrel {

template <std::size_t N>
constexpr std::array<int, N> split_radix_order() {
    std::array<int, N> order{};
    if constexpr (N == 1) {
        order[0] = 0;
    } else if constexpr (N == 2) {
        order[0] = 0;
        order[1] = 1;
    } else {
        constexpr auto half = split_radix_order<N / 2>();
        constexpr auto quarter = split_radix_order<N / 4>();
        constexpr int n = static_cast<int>(N);
        for (std::size_t j = 0; j < N / 2; ++j) order[j] = 2 * half[j];
        for (std::size_t j = 0; j < N / 4; ++j) {
            order[N / 2 + j] = (4 * quarter[j] + 1) % n;
            order[3 * N / 4 + j] = (4 * quarter[j] - 1 + n) % n;
        }
    }
    return order;
}

// Twice the 128-point order: the even coefficient index that the long
// transform rotates into FFT position i (divided by 4 for the short one).
inline constexpr std::array<std::uint8_t, 128> fft_input_order = [] {
    constexpr auto order = split_radix_order<128>();
    std::array<std::uint8_t, 128> t{};
    for (std::size_t i = 0; i < t.size(); ++i) t[i] = static_cast<std::uint8_t>(2 * order[i]);
    return t;
}();

// The inverse: the FFT position that even coefficient index 2j goes to
// (internal linkage, so that a file built for another instruction set keeps
// its own copy rather than share one).
constexpr std::array<std::uint8_t, 128> fft_position = [] {
    std::array<std::uint8_t, 128> t{};
    for (std::size_t i = 0; i < t.size(); ++i)
        t[fft_input_order[i] / 2] = static_cast<std::uint8_t>(i);
    return t;
}();

namespace fft_order_checks {
constexpr bool starts_with(std::initializer_list<int> expected, std::size_t from) {
    std::size_t i = from;
    for (int v : expected) {
        if (fft_input_order[i++] != v) return false;
    }
    return true;
}
constexpr bool short_order_matches() {
    constexpr auto p64 = split_radix_order<64>();
    for (std::size_t i = 0; i < 64; ++i) {
        if (fft_input_order[i] != 4 * p64[i]) return false;
    }
    return true;
}
}  // namespace fft_order_checks

static_assert(split_radix_order<8>() == std::array<int, 8>{0, 4, 2, 6, 1, 5, 7, 3});
static_assert(fft_order_checks::starts_with({0, 128, 64, 192, 32, 160, 224, 96, 16, 144, 80, 208,
                                             240, 112, 48, 176},
                                            0));
static_assert(fft_order_checks::starts_with({22, 150, 214, 86}, 124));
static_assert(fft_input_order[64] == 2);
static_assert([] {
    for (std::size_t i = 0; i < 128; ++i)
        if (fft_position[fft_input_order[i] / 2] != i) return false;
    return true;
}());
// The short transform reads the first half divided by 4 as the 64-point order.
static_assert(fft_order_checks::short_order_matches());

}  // namespace ombrel
