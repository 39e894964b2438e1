#include "output/output.h"
namespace ombrel {
// STUB: replaced by the float writer.
output_instance* open_float() { return nullptr; }
}  // namespace ombrel
