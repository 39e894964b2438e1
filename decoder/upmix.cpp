#include "decoder/mixing.h"
namespace ombrel {
// STUB: replaced by the upmix.
void restore_delay_layout(audio_sample*, int, int) {}
}  // namespace ombrel
