#include "output/output.h"
namespace ombrel {
// STUB: replaced by the module registry.
const output_entry* output_modules() {
    static const output_entry rows[] = {{nullptr, nullptr}};
    return rows;
}
}  // namespace ombrel
