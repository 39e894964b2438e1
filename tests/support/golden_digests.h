// The recorded decodes of data/golden_sha256.txt, and the library-level
// decode whose digest some of them record.
#pragma once

#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "decoder/decoder.h"

namespace ombrel::testing {

// The names of the bare AC-3 and E-AC-3 streams in dir whose names start
// with prefix, sorted.
std::vector<std::string> bare_streams_in(const std::filesystem::path& dir,
                                         const std::string& prefix = "");

// A decode is known by its module (or library setup), the content of its
// input and its options, so that a copy of a recorded stream anywhere is
// checked against the same digest.
std::string decode_key(const std::string& module, const std::string& input,
                       const std::vector<std::string>& options);

// Digest lines: "result... module input name [options]", the result being
// four words.
struct golden_entry {
    std::string result;
    std::string name;
};

// Every recorded line, by decode_key.
std::map<std::string, golden_entry> read_golden();

// What a library-level digest asks the decoder for.
struct library_setup {
    const char* name;  // written in the module column
    int flags;         // -1: the stream's own layout with LFE
    audio_sample bias;
};

inline void PrintTo(const library_setup& setup, std::ostream* os) {
    *os << setup.name;
}

// Decodes a bare stream frame by frame as the program does, with a decoder
// of its own, and hashes every delivered sample of every block as raw
// doubles (host byte order). The result holds the digest, the frames found,
// the frames that failed and the bytes skipped. accel is the decoder's
// acceleration mask.
std::string library_digest(const std::string& path, const library_setup& setup,
                           unsigned accel = 1);

}  // namespace ombrel::testing
