#pragma once

#include <cstdint>

namespace ombrel {

// Frame length in bytes from header bytes 4 and 5, or 0 when the sample-rate
// code, frame size code or bsid is unusable.
int frame_length(const std::uint8_t* header);

}  // namespace ombrel
