#include "output/output.h"
namespace ombrel {
// STUB: replaced by the peak meter.
output_instance* open_peak() { return nullptr; }
output_instance* open_peakdolby() { return nullptr; }
}  // namespace ombrel
