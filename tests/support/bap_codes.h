// The library's stored bit-allocation codes (see channel_envelope) back to
// the A/52 bap values 0 to 15.
#pragma once

namespace ombrel::test {

constexpr int bap_from_code(int code) {
    switch (code) {
        case -1:
            return 1;
        case -2:
            return 2;
        case -3:
            return 4;
        case 3:
            return 3;
        case 4:
            return 5;
        case 14:
            return 14;
        case 16:
            return 15;
        default:
            return code == 0 ? 0 : code + 1;
    }
}

}  // namespace ombrel::test
