#include "decoder/exponents.h"
namespace ombrel {
// STUB: replaced by the exponent decoder.
int decode_exponents(decoder_state*, int, int, std::uint8_t, std::uint8_t*) { return 0; }
}  // namespace ombrel
