#include "decoder/transform.h"
namespace ombrel {
// STUB: replaced by the inverse MDCT.
void inverse_transform_long(audio_sample*, audio_sample*, audio_sample) {}
void inverse_transform_short(audio_sample*, audio_sample*, audio_sample) {}
}  // namespace ombrel
