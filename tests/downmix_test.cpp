#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "decoder/mixing.h"
#include "support/library_decode.h"

namespace ombrel {
namespace {

constexpr int block_size = 256;
using blocks6 = std::array<std::array<double, block_size>, 6>;

// Channel names per layout, in block order.
std::vector<std::string> channel_names(int layout) {
    return test::library_channel_names(layout);
}

// Evaluates a formula such as "L+C-(LS+RS)+b" strictly left to right, in
// doubles, the way the mix must, so that rounding has to match bit for bit.
class formula {
  public:
    formula(const std::string& text, int acmod, const blocks6& old, int k, double bias)
        : text_(text), acmod_(acmod), old_(old), k_(k), bias_(bias) {}

    double value() {
        const double v = sum();
        EXPECT_EQ(pos_, text_.size()) << text_;
        return v;
    }

  private:
    double sum() {
        double v = term();
        while (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) {
            const char op = text_[pos_++];
            const double t = term();
            v = op == '+' ? v + t : v - t;
        }
        return v;
    }
    double term() {
        if (text_[pos_] == '(') {
            ++pos_;
            const double v = sum();
            EXPECT_EQ(text_[pos_], ')');
            ++pos_;
            return v;
        }
        std::size_t end = pos_;
        while (end < text_.size() && std::isalnum(static_cast<unsigned char>(text_[end]))) ++end;
        const std::string name = text_.substr(pos_, end - pos_);
        pos_ = end;
        if (name == "b") return bias_;
        const auto names = channel_names(acmod_);
        for (std::size_t i = 0; i < names.size(); ++i)
            if (names[i] == name) return old_[i][k_];
        ADD_FAILURE() << "unknown channel " << name << " in " << text_;
        return 0;
    }

    const std::string& text_;
    int acmod_;
    const blocks6& old_;
    int k_;
    double bias_;
    std::size_t pos_ = 0;
};

using block_formulas = std::map<int, std::string>;  // written block -> its new value

struct mix_row {
    int chosen, acmod;
    block_formulas full;
    block_formulas no_surround;  // empty: the row ignores the surround level
};

const std::vector<mix_row>& mix_rows() {
    static const std::vector<mix_row> rows = {
        {1, 0, {{0, "Ch1+Ch2+b"}}, {}},
        {1, 2, {{0, "L+R+b"}}, {}},
        {1, 3, {{0, "L+C+R+b"}}, {}},
        {1, 4, {{0, "L+R+S+b"}}, {{0, "L+R+b"}}},
        {1, 5, {{0, "L+C+R+S+b"}}, {{0, "L+C+R+b"}}},
        {1, 6, {{0, "L+R+LS+RS+b"}}, {{0, "L+R+b"}}},
        {1, 7, {{0, "L+C+R+LS+RS+b"}}, {{0, "L+C+R+b"}}},
        {2, 3, {{0, "L+C+b"}, {1, "R+C+b"}}, {}},
        {10, 3, {{0, "L+C+b"}, {1, "R+C+b"}}, {}},
        {2, 4, {{0, "L+S+b"}, {1, "R+S+b"}}, {{0, "L+b"}, {1, "R+b"}}},
        {2, 5, {{0, "L+C+S+b"}, {1, "R+C+S+b"}}, {{0, "L+C+b"}, {1, "R+C+b"}}},
        {2, 6, {{0, "L+LS+b"}, {1, "R+RS+b"}}, {{0, "L+b"}, {1, "R+b"}}},
        {2, 7, {{0, "L+C+LS+b"}, {1, "R+C+RS+b"}}, {{0, "L+C+b"}, {1, "R+C+b"}}},
        {3, 5, {{0, "L+S+b"}, {2, "R+S+b"}}, {{0, "L+b"}, {2, "R+b"}}},
        {3, 7, {{0, "L+LS+b"}, {2, "R+RS+b"}}, {{0, "L+b"}, {2, "R+b"}}},
        {4, 5, {{0, "L+C+b"}, {1, "R+C+b"}, {2, "S"}}, {}},
        {4, 6, {{2, "LS+RS+b"}}, {}},
        {4, 7, {{0, "L+C+b"}, {1, "R+C+b"}, {2, "LS+RS+b"}}, {}},
        {5, 7, {{3, "LS+RS+b"}}, {}},
        {6, 4, {{3, "S"}}, {}},
        {6, 5, {{0, "L+C+b"}, {1, "R+C+b"}, {2, "S"}}, {}},
        {6, 7, {{0, "L+C+b"}, {1, "R+C+b"}, {2, "LS"}, {3, "RS"}}, {}},
        {7, 5, {{4, "S"}}, {}},
        {9, 0, {{0, "Ch2"}}, {}},
        {10, 1, {{1, "C"}}, {}},
        {10, 4, {{0, "L-S+b"}, {1, "R+S+b"}}, {}},
        {10, 5, {{0, "L+C-S+b"}, {1, "R+C+S+b"}}, {}},
        {10, 6, {{0, "L-(LS+RS)+b"}, {1, "R+(LS+RS)+b"}}, {}},
        {10, 7, {{0, "L+C-(LS+RS)+b"}, {1, "R+C+(LS+RS)+b"}}, {}},
    };
    return rows;
}

// Values of very different sizes and signs, so that a sum taken in another
// order or a value read after it was overwritten gives a different result.
blocks6 random_blocks(unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> mantissa(-1.0, 1.0);
    std::uniform_int_distribution<int> exponent(-30, 30);
    blocks6 b;
    for (auto& block : b)
        for (auto& v : block) v = std::ldexp(mantissa(gen), exponent(gen));
    return b;
}

bool same_bits(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

bool is_surround(const std::string& name) {
    return name == "S" || name == "LS" || name == "RS";
}

TEST(Downmix, EveryRowBothSurroundCases) {
    std::map<std::pair<int, int>, const mix_row*> by_pair;
    for (const auto& r : mix_rows()) by_pair[{r.chosen, r.acmod}] = &r;

    unsigned seed = 1;
    for (int chosen = 0; chosen < 16; ++chosen) {
        for (int acmod = 0; acmod < 8; ++acmod) {
            for (double slev : {0.0, 0.5, -0.5}) {
                for (double bias : {0.0, 384.0}) {
                    SCOPED_TRACE(testing::Message() << "chosen " << chosen << " acmod " << acmod
                                                    << " slev " << slev << " bias " << bias);
                    blocks6 old = random_blocks(seed++);
                    auto it = by_pair.find({chosen, acmod});
                    const mix_row* row = it == by_pair.end() ? nullptr : it->second;
                    const bool quiet = slev == 0.0 && row && !row->no_surround.empty();
                    // Unread surround blocks may hold anything, even NaN.
                    if (quiet)
                        for (std::size_t i = 0; i < channel_names(acmod).size(); ++i)
                            if (is_surround(channel_names(acmod)[i]))
                                old[i].fill(std::numeric_limits<double>::quiet_NaN());

                    blocks6 got = old;
                    mix_channels(got[0].data(), acmod, chosen | FLAG_LFE, bias, 0.625, slev);

                    const block_formulas none;
                    const block_formulas& want =
                        !row ? none : (quiet ? row->no_surround : row->full);
                    for (int blk = 0; blk < 6; ++blk) {
                        auto f = want.find(blk);
                        for (int k = 0; k < block_size; ++k) {
                            const double expect =
                                f == want.end() ? old[blk][k]
                                                : formula(f->second, acmod, old, k, bias).value();
                            if (!same_bits(got[blk][k], expect)) {
                                ADD_FAILURE() << "block " << blk << " sample " << k << ": got "
                                              << got[blk][k] << " want " << expect;
                                break;
                            }
                        }
                    }
                }
            }
        }
    }
}

// The block output transforms the channels in the mask of mix_gains without
// the bias and every other channel with it; the mix then adds the bias once to
// each sum. So silent channels must come out of every mix as exactly the
// bias, in every delivered channel, whatever the surround level.
TEST(Downmix, MaskedChannelsGetTheBiasOnceFromTheMix) {
    const double bias = 384.0;
    int pairs = 0;
    for (int chosen = 0; chosen <= LAYOUT_SURROUND; ++chosen) {
        for (int acmod = 0; acmod < 8; ++acmod) {
            double coeff[5];
            const int mask = mix_gains(coeff, acmod, chosen, 1.0, 0.5, 0.5);
            if (mask < 0) continue;
            ++pairs;
            for (double slev : {0.0, 0.5}) {
                SCOPED_TRACE(testing::Message()
                             << "chosen " << chosen << " acmod " << acmod << " slev " << slev);
                blocks6 b{};
                for (int ch = 0; ch < 5; ++ch) b[ch].fill(mask & (1 << ch) ? 0.0 : bias);
                mix_channels(b[0].data(), acmod, chosen, bias, 0.5, slev);
                const int out = static_cast<int>(channel_names(chosen).size());
                for (int ch = 0; ch < out; ++ch) EXPECT_EQ(b[ch][100], bias) << "channel " << ch;
            }
        }
    }
    EXPECT_EQ(pairs, 39);  // every pair the choice of layout can deliver
}

// With the mix that the gains expect, surround-compatible stereo from 3/2 is
// L + C - (LS + RS) on the left: a small worked case with exact numbers.
TEST(Downmix, WorkedSurroundAndSilentSurroundCases) {
    blocks6 b{};
    for (int k = 0; k < block_size; ++k) {
        b[0][k] = 1;   // L
        b[1][k] = 2;   // C
        b[2][k] = 4;   // R
        b[3][k] = 8;   // LS
        b[4][k] = 16;  // RS
        b[5][k] = -1;  // beyond the channels: never touched
    }
    blocks6 s = b;
    mix_channels(s[0].data(), 7, LAYOUT_SURROUND, 384, 0.7071067811865476, 0.7071067811865476);
    EXPECT_EQ(s[0][17], 1 + 2 - 24 + 384);
    EXPECT_EQ(s[1][17], 4 + 2 + 24 + 384);
    EXPECT_EQ(s[2][17], 4);
    EXPECT_EQ(s[5][17], -1);

    blocks6 q = b;
    mix_channels(q[0].data(), 7, LAYOUT_2_0, 384, 0.5, 0.0);
    EXPECT_EQ(q[0][0], 1 + 2 + 384);
    EXPECT_EQ(q[1][0], 4 + 2 + 384);
    EXPECT_EQ(q[3][0], 8);
    EXPECT_EQ(q[4][0], 16);
}

}  // namespace
}  // namespace ombrel
