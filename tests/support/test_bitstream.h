// A decoder_state reading from a written bit string, for the unit tests of
// single decoding stages.
#pragma once

#include <cstdint>
#include <vector>

#include "decoder/bit_reader.h"
#include "decoder/decoder_state.h"
#include "support/bit_writer.h"

namespace ombrel::testing {

// The frame builder's writer serves the single-stage tests too.
using bit_writer = ombrel::test::bit_writer;

// A zeroed decoder_state whose reader stands at the first bit written. The
// bytes are copied (with some zero padding) so the writer may go away.
class bit_source {
  public:
    explicit bit_source(const bit_writer& w) : data_(w.bytes()) {
        data_.resize(data_.size() + 8, 0);
        state_ = decoder_state{};
        state_.frame_start = data_.data();
        state_.frame_end = data_.data() + data_.size();
        bits_attach(&state_, data_.data());
    }
    bit_source(const bit_source&) = delete;
    bit_source& operator=(const bit_source&) = delete;

    decoder_state* state() { return &state_; }

    // Bits consumed since attach.
    long position() const { return static_cast<long>(bits_position(&state_)); }

  private:
    std::vector<std::uint8_t> data_;
    decoder_state state_;
};

}  // namespace ombrel::testing
