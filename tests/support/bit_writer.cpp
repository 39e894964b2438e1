/*
 * Builds the byte vector bit by bit: put() appends a zero byte whenever the bit count is a
 * multiple of 8, then sets only the ones.
 */
#include "support/bit_writer.h"

#include <stdexcept>

namespace ombrel::test {

void bit_writer::put(std::uint32_t value, int bits) {
    if (bits < 0 || bits > 32) throw std::invalid_argument("bit_writer: field width out of range");
    for (int i = bits - 1; i >= 0; --i) {
        if (bits_ % 8 == 0) bytes_.push_back(0);
        if ((value >> i) & 1u) bytes_.back() |= static_cast<std::uint8_t>(0x80u >> (bits_ % 8));
        ++bits_;
    }
}

void bit_writer::pad_to(std::size_t bits) {
    while (bits_ < bits) put(0, 1);
}

}  // namespace ombrel::test
