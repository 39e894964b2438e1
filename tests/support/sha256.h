// SHA-256 of byte strings, for comparing program outputs with recorded
// digests without storing the outputs themselves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace ombrel::testing {

class sha256 {
  public:
    sha256();
    void update(const void* data, std::size_t size);
    // Lower-case hexadecimal digest; the object is spent afterwards.
    std::string hex_digest();

  private:
    void compress(const std::uint8_t* block);

    std::uint32_t h_[8];
    std::uint8_t buffer_[64];
    std::size_t buffered_ = 0;
    std::uint64_t total_bytes_ = 0;
};

std::string sha256_hex(const std::string& bytes);

}  // namespace ombrel::testing
