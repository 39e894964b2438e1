#include "output/output.h"
namespace ombrel {
// STUB: replaced by the null modules.
output_instance* open_null() { return nullptr; }
output_instance* open_null4() { return nullptr; }
output_instance* open_null6() { return nullptr; }
}  // namespace ombrel
