// Which inverse transforms a decoder runs: chosen once, when it is created,
// from the acceleration mask and the processor's features.
#include "decoder/transform.h"

namespace ombrel {

const transform_set baseline_transforms = {long_transform, long_transform_pair, nullptr,
                                           short_transform, nullptr};

#if OMBREL_HAVE_AVX2
namespace {
// Pairs of long blocks stay on the two-lane pair (built for AVX2): a
// four-lane version with one block per half measured slower than it.
const transform_set avx2_set = {long_transform_avx2, long_transform_pair_avx2, long_transform_four,
                                short_transform_avx2, short_transform_two};
}  // namespace
const transform_set* const avx2_transforms = &avx2_set;
#else
const transform_set* const avx2_transforms = nullptr;
#endif

const transform_set* choose_transforms(unsigned accel) {
#if OMBREL_HAVE_AVX2
    if (accel & 1) {
        __builtin_cpu_init();  // in case this runs before the library's own constructors
        if (__builtin_cpu_supports("avx2")) return avx2_transforms;
    }
#endif
    (void)accel;
    return &baseline_transforms;
}

void run_transforms(const transform_set& set, const transform_job* longs, int long_count,
                    const transform_job* shorts, int short_count) {
    int i = 0;
    if (set.long_four)
        for (; i + 4 <= long_count; i += 4) set.long_four(longs + i);
    for (; i + 2 <= long_count; i += 2) set.long_two(longs + i);
    if (i < long_count) set.long_one(longs + i);
    i = 0;
    if (set.short_two)
        for (; i + 2 <= short_count; i += 2) set.short_two(shorts + i);
    for (; i < short_count; ++i) set.short_one(shorts + i);
}

}  // namespace ombrel
