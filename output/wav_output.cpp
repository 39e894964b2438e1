#include "output/output.h"
namespace ombrel {
// STUB: replaced by the WAV writer.
output_instance* open_wav() { return nullptr; }
output_instance* open_wavdolby() { return nullptr; }
output_instance* open_wav6() { return nullptr; }
}  // namespace ombrel
