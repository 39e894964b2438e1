#include "decoder/mixing.h"
namespace ombrel {
// STUB: replaced by the mix level tables.
int choose_output_mode(int, int, audio_sample*, audio_sample, audio_sample) { return -1; }
int mix_gains(audio_sample*, int, int, audio_sample, audio_sample, audio_sample) { return -1; }
}  // namespace ombrel
