/*
 * Supplies both sides of a digest comparison: the recorded results, looked up by a key, and fresh
 * results computed by decoding. Recorded lines are split into words and stored under decode_key,
 * so a caller must build its lookup key with the same function. A fresh decode returns a string of
 * four words joined by single spaces, the form in which the recorded results are stored, so the
 * two compare directly as strings.
 */
#include "support/golden_digests.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <sstream>

#include "support/run_program.h"
#include "support/sha256.h"

namespace ombrel::testing {

// Directory iteration has no specified order, so the names are sorted to give the same list on
// every run.
std::vector<std::string> bare_streams_in(const std::filesystem::path& dir,
                                         const std::string& prefix) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        const auto extension = entry.path().extension();
        if (entry.is_regular_file() && (extension == ".ac3" || extension == ".eac3") &&
            name.rfind(prefix, 0) == 0)
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The order of the options counts: the same options in another order give a different key.
std::string decode_key(const std::string& module, const std::string& input,
                       const std::vector<std::string>& options) {
    std::string key = module + " " + input;
    for (const auto& o : options) key += " " + o;
    return key;
}

std::map<std::string, golden_entry> read_golden() {
    std::map<std::string, golden_entry> entries;
    std::ifstream in(OMBREL_TEST_DATA "/golden_sha256.txt");
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        std::string r[4], module, input, name, option;
        words >> r[0] >> r[1] >> r[2] >> r[3] >> module >> input >> name;
        std::vector<std::string> options;
        while (words >> option) options.push_back(option);
        // A later line with the same key replaces the earlier one.
        entries[decode_key(module, input, options)] = {r[0] + " " + r[1] + " " + r[2] + " " + r[3],
                                                       name};
    }
    return entries;
}

std::string library_digest(const std::string& path, const library_setup& setup,
                           unsigned accel) {
    const std::string bytes = read_file(path);
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    decoder_state* decoder = decoder_create(accel);
    if (!decoder) return "no decoder";
    sha256 digest;
    int frames = 0, failed = 0;
    std::size_t skipped = 0, pos = 0;
    while (pos + 7 <= bytes.size()) {
        int stream_flags = 0, rate = 0, bit_rate = 0;
        const int length = decoder_check_header(data + pos, &stream_flags, &rate, &bit_rate);
        if (length == 0) {
            ++pos;
            ++skipped;
            continue;
        }
        // A frame cut off by the end of the file ends the decode and enters none of the three
        // counts.
        if (pos + length > bytes.size()) break;
        const std::string frame = bytes.substr(pos, length);  // exactly one frame
        pos += length;
        if (decoder_frame_role(data + pos - length) != FRAME_DECODED) continue;
        ++frames;
        int flags = setup.flags < 0 ? stream_flags | FLAG_LFE : setup.flags;
        audio_sample level = 1.0;
        bool ok = decoder_start_frame(decoder, reinterpret_cast<const std::uint8_t*>(frame.data()),
                                      &flags, &level, setup.bias) == 0;
        static constexpr int full_bandwidth[11] = {2, 1, 2, 3, 3, 4, 4, 5, 1, 1, 2};
        // Uses the flags as they stand after the start call, which may have changed them. Layout 7
        // with LFE gives 5 + 1 = 6 channels, so 6 * 256 samples are hashed per block.
        const int channels = full_bandwidth[flags & LAYOUT_MASK] + ((flags & FLAG_LFE) ? 1 : 0);
        const int blocks = ok ? decoder_block_count(decoder) : 0;
        for (int block = 0; ok && block < blocks; ++block) {
            ok = decoder_next_block(decoder) == 0;
            if (ok)
                digest.update(decoder_sample_buffer(decoder),
                              256 * channels * sizeof(audio_sample));
        }
        // Adds at most one per frame; blocks hashed before the failure stay in the digest.
        failed += !ok;
    }
    decoder_destroy(decoder);
    return digest.hex_digest() + " " + std::to_string(frames) + " " + std::to_string(failed) + " " +
           std::to_string(skipped);
}

}  // namespace ombrel::testing
