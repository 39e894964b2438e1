// Fixed-order integer stores for file headers.
#pragma once

#include <cstdint>

namespace ombrel {

// Bits of v above the low 16 are dropped, so store_le32 can pass its whole value here; p needs no
// alignment.
inline void store_le16(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

inline void store_le32(std::uint8_t* p, std::uint32_t v) {
    store_le16(p, v);
    store_le16(p + 2, v >> 16);
}

inline void store_le64(std::uint8_t* p, std::uint64_t v) {
    store_le32(p, static_cast<std::uint32_t>(v));
    store_le32(p + 4, static_cast<std::uint32_t>(v >> 32));
}

inline void store_be16(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}

inline void store_be32(std::uint8_t* p, std::uint32_t v) {
    // High half first: 0x12345678 is stored as 12 34 56 78.
    store_be16(p, v >> 16);
    store_be16(p + 2, v);
}

// A four-character chunk tag, without its terminating null.
inline void store_tag(std::uint8_t* p, const char (&tag)[5]) {
    // The array parameter rejects literals of other lengths at compile time, so four reads stay
    // inside the tag.
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(tag[i]);
}

}  // namespace ombrel
