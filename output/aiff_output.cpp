#include "output/output.h"
namespace ombrel {
// STUB: replaced by the AIFF writer.
output_instance* open_aif() { return nullptr; }
output_instance* open_aifdolby() { return nullptr; }
}  // namespace ombrel
