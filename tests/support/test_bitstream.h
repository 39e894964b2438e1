// A minimal MSB-first bit writer and a decoder_state reading from it, for the
// unit tests of single decoding stages.
#pragma once

#include <cstdint>
#include <vector>

#include "decoder/bit_reader.h"
#include "decoder/decoder_state.h"

namespace ombrel::testing {

class bit_writer {
  public:
    void put(std::uint32_t value, int bits) {
        for (int i = bits - 1; i >= 0; --i) {
            if (used_ % 8 == 0) bytes_.push_back(0);
            if ((value >> i) & 1u) bytes_.back() |= static_cast<std::uint8_t>(0x80u >> (used_ % 8));
            ++used_;
        }
    }
    long bits() const { return used_; }
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }

  private:
    std::vector<std::uint8_t> bytes_;
    long used_ = 0;
};

// A zeroed decoder_state whose reader stands at the first bit written. The
// bytes are copied (with some zero padding) so the writer may go away.
class bit_source {
  public:
    explicit bit_source(const bit_writer& w) : data_(w.bytes()) {
        data_.resize(data_.size() + 8, 0);
        state_ = decoder_state{};
        state_.lfsr = 1;
        state_.frame_start = data_.data();
        state_.frame_end = data_.data() + data_.size();
        bits_attach(&state_, data_.data());
    }
    bit_source(const bit_source&) = delete;
    bit_source& operator=(const bit_source&) = delete;

    decoder_state* state() { return &state_; }

    // Bits consumed since attach.
    long position() const {
        return 8 * (state_.word_ptr - state_.frame_start) - static_cast<long>(state_.bits_left);
    }

  private:
    std::vector<std::uint8_t> data_;
    decoder_state state_;
};

}  // namespace ombrel::testing
