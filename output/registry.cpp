// The output module registry. Its order is the order of the module list in
// the usage text, and the first row is the default module.
#include "output/output.h"

namespace ombrel {

const output_entry* output_modules() {
    static constexpr output_entry rows[] = {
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
        {nullptr, nullptr},
    };
    return rows;
}

}  // namespace ombrel
