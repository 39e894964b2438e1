/*
 * Pins the table of output modules and what the null modules answer to setup. The first test walks
 * the table up to the entry whose name is null and compares names and open functions by position,
 * so adding, dropping or reordering a module fails it. The second opens each case and takes it
 * through setup twice, then play and close, checking the layout, level and bias written back.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "output/output.h"

namespace ombrel {
namespace {

TEST(OutputRegistry, ElevenRowsInOrderThenEnd) {
    const struct {
        const char* name;
        output_instance* (*open)();
    } expected[] = {
        {"wav", open_wav},
        {"wavdolby", open_wavdolby},
        {"wav6", open_wav6},
        {"aif", open_aif},
        {"aifdolby", open_aifdolby},
        {"peak", open_peak},
        {"peakdolby", open_peakdolby},
        {"null", open_null},
        {"null4", open_null4},
        {"null6", open_null6},
        {"float", open_float},
    };
    const output_entry* rows = output_modules();
    int i = 0;
    for (; rows[i].name; ++i) {
        // Ends the test before expected is read past its last row, should the table grow.
        ASSERT_LT(i, 11);
        EXPECT_STREQ(rows[i].name, expected[i].name);
        EXPECT_EQ(rows[i].open, expected[i].open) << rows[i].name;
    }
    EXPECT_EQ(i, 11);
    EXPECT_EQ(rows[i].open, nullptr);
}

TEST(OutputRegistry, NullModulesAskForTheirLayout) {
    const struct {
        output_instance* (*open)();
        int flags;
    } cases[] = {
        {open_null, LAYOUT_2_0},
        {open_null4, LAYOUT_2_2},
        {open_null6, LAYOUT_3_2 | FLAG_LFE},
        {open_null, LAYOUT_2_0},  // reopening resets the shared record
    };
    const audio_sample block[12 * 256] = {};
    for (const auto& c : cases) {
        output_instance* out = c.open();
        ASSERT_NE(out, nullptr);
        // The incoming layout and the rate play no part.
        for (const int incoming : {int{LAYOUT_1_0}, LAYOUT_3_2 | FLAG_LFE | FLAG_ADJUST_LEVEL}) {
            int flags = incoming;
            // No case expects -5.0, so the checks below pass only if setup writes both.
            audio_sample level = -5.0, bias = -5.0;
            EXPECT_EQ(out->setup(44100, &flags, &level, &bias), 0);
            EXPECT_EQ(flags, c.flags);
            EXPECT_EQ(level, 1.0);
            EXPECT_EQ(bias, 384.0);
        }
        EXPECT_EQ(out->play(c.flags, block), 0);
        out->close();
    }
}

}  // namespace
}  // namespace ombrel
