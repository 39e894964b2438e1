#include "decoder/mixing.h"
namespace ombrel {
// STUB: replaced by the downmix.
void mix_channels(audio_sample*, int, int, audio_sample, audio_sample, audio_sample) {}
}  // namespace ombrel
