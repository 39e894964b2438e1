// Damaged streams through the whole program: bytes flipped, frames cut,
// garbage and zeros in the stream, transport packets lost or out of sync,
// a program stream pack cut short. Every run must reach the end, print
// nothing but the program's own messages, exit 0, and leave a WAV file
// whose header sizes match the bytes that follow.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "decoder/decoder.h"
#include "support/demux_harness.h"
#include "support/run_command.h"
#include "support/run_program.h"

namespace ombrel::test {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t BLOCK_BYTES_STEREO = 256 * 2 * 2;  // one block of "wav"

bytes bundled(const std::string& name) {
    const bytes b = read_file(fs::path(OMBREL_TEST_DATA) / name);
    EXPECT_FALSE(b.empty()) << name;
    return b;
}

// Start offsets of the frames of a clean bare stream, plus its end.
std::vector<std::size_t> frame_starts(const bytes& stream) {
    std::vector<std::size_t> starts;
    std::size_t pos = 0;
    while (pos + 7 <= stream.size()) {
        int flags, rate, bit_rate;
        const int length = decoder_check_header(stream.data() + pos, &flags, &rate, &bit_rate);
        if (length == 0) break;
        starts.push_back(pos);
        pos += static_cast<std::size_t>(length);
    }
    EXPECT_EQ(pos, stream.size()) << "the bundled stream is not a clean run of frames";
    starts.push_back(pos);
    return starts;
}

// Bytes that never contain 0x0B, so no window of them passes the sync test.
bytes garbage(std::size_t n, unsigned seed) {
    bytes out(n);
    for (auto& b : out) {
        seed = seed * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(seed >> 16);
        if (b == 0x0B) b = 0x0C;
    }
    return out;
}

struct scratch_file {
    std::string path;
    explicit scratch_file(const bytes& content) {
        static int serial = 0;
        path = (fs::temp_directory_path() /
                ("ombrel_damaged_" + std::to_string(::getpid()) + "_" + std::to_string(serial++)))
                   .string();
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (f) {
            std::fwrite(content.data(), 1, content.size(), f);
            std::fclose(f);
        }
    }
    ~scratch_file() {
        std::error_code ignored;
        fs::remove(path, ignored);
    }
};

struct damaged_run {
    int status = -1;
    std::string wav;
    int frames = -1;  // from the summary line; -1 when it is missing
    int skips = 0;
    int errors = 0;
    int bad_sync = 0;
    std::string err;                   // standard error as printed
    std::vector<std::string> foreign;  // lines that are none of the program's messages
};

// Runs `ombrel args... file` with standard output on a file and sorts what
// it printed on standard error.
damaged_run run_on(const bytes& input, std::vector<std::string> args) {
    const scratch_file in(input);
    args.push_back(in.path);
    const auto r = testing::run_ombrel(args);
    damaged_run d;
    d.status = r.exit_status;
    d.wav = r.out;
    d.err = r.err;

    static const std::regex progress(
        R"(\d+ frames in \d+\.\d\d sec \(\d+\.\d\d fps\), \d+ last \d+\.\d\d sec )"
        R"(\(\d+\.\d\d fps\)\x1b\[K\r)");
    static const std::regex summary(
        R"((\d+) frames decoded in \d+\.\d\d seconds \(\d+\.\d\d fps\))");
    const std::string err = std::regex_replace(r.err, progress, "");
    std::istringstream lines(err);
    bool first = true;
    for (std::string line; std::getline(lines, line); first = false) {
        std::smatch m;
        if (line == "skip") {
            ++d.skips;
        } else if (line == "error") {
            ++d.errors;
        } else if (line == "bad sync byte") {
            ++d.bad_sync;
        } else if (std::regex_match(line, m, summary)) {
            d.frames = std::stoi(m[1]);
        } else if (!(first && line == "ombrel-0.7.4-cvs - by the ombrel developers") &&
                   !line.empty() && line != "weird pack header" && line != "too much stuffing") {
            d.foreign.push_back(line);
        }
    }
    return d;
}

std::uint32_t le32(const std::string& b, std::size_t at) {
    return static_cast<std::uint8_t>(b[at]) | (static_cast<std::uint8_t>(b[at + 1]) << 8) |
           (static_cast<std::uint8_t>(b[at + 2]) << 16) |
           (std::uint32_t{static_cast<std::uint8_t>(b[at + 3])} << 24);
}

// Checks the RIFF and data sizes against the file (and, when it is
// installed, lets soxi count the samples). Returns the data size.
std::size_t checked_wav_data(const std::string& wav, int channels) {
    EXPECT_GE(wav.size(), 44u);
    if (wav.size() < 44) return 0;
    EXPECT_EQ(wav.compare(0, 4, "RIFF"), 0);
    const std::size_t header = le32(wav, 16) == 16 ? 44 : 68;
    EXPECT_EQ(le32(wav, 4), wav.size() - 8) << "RIFF size";
    EXPECT_EQ(le32(wav, header - 4), wav.size() - header) << "data size";
    EXPECT_EQ(wav[22], channels);
    const std::size_t data = wav.size() - header;
    EXPECT_EQ(data % (256 * 2 * channels), 0u) << "not a whole number of blocks";

    if (testing::have_tool("soxi")) {
        const scratch_file file(bytes(wav.begin(), wav.end()));
        const auto r =
            testing::run_command("soxi -c '" + file.path + "'; soxi -s '" + file.path + "' 2>&1");
        EXPECT_EQ(r.out,
                  std::to_string(channels) + "\n" + std::to_string(data / (2 * channels)) + "\n");
    } else {
        std::printf("soxi is not installed: WAV read-back skipped\n");
    }
    return data;
}

// What every damaged run must show, whatever the damage.
void expect_survived(const damaged_run& r) {
    EXPECT_EQ(r.status, 0);
    EXPECT_GE(r.frames, 0) << "no summary line: the run did not reach its end";
    EXPECT_TRUE(r.foreign.empty()) << "unexpected message: " << r.foreign.front();
}

// Blocks of frames that failed part-way stay written, so the file holds
// all blocks of the good frames and up to five more per failed frame.
void expect_blocks(const damaged_run& r, std::size_t data, std::size_t block_bytes) {
    EXPECT_GE(data, static_cast<std::size_t>(r.frames) * 6 * block_bytes);
    EXPECT_LE(data, (static_cast<std::size_t>(r.frames) * 6 + r.errors * 5) * block_bytes);
}

// The 3/2 + LFE stream with every 211th byte of frames 10 to 19 flipped,
// sync words and headers included, and one sync word certainly broken.
bytes flipped_demo() {
    bytes stream = bundled("demo_3-2lfe.ac3");
    const auto starts = frame_starts(stream);
    EXPECT_GE(starts.size(), 31u);
    if (starts.size() < 31) return stream;
    for (std::size_t at = starts[10]; at < starts[20]; at += 211) stream[at] ^= 0xFF;
    stream[starts[15]] ^= 0x01;
    return stream;
}

TEST(DamagedStream, FlippedBytesInTheMiddle) {
    // 3/2 + LFE through wav6: six channels, the extensible header.
    const bytes stream = flipped_demo();
    const std::size_t frame_count = frame_starts(bundled("demo_3-2lfe.ac3")).size() - 1;

    const auto r = run_on(stream, {"-o", "wav6"});
    expect_survived(r);
    EXPECT_GT(r.skips, 0);
    // Everything before the damage decodes, and decoding picks up after it.
    EXPECT_GT(r.frames, 10);
    EXPECT_GE(r.frames + r.errors, static_cast<int>(frame_count) - 10);
    EXPECT_LE(r.frames, static_cast<int>(frame_count));
    expect_blocks(r, checked_wav_data(r.wav, 6), 256 * 2 * 6);
}

TEST(DamagedStream, TruncatedLastFrameIsDroppedSilently) {
    bytes stream = bundled("l_2-0_48k_192k.ac3");
    const auto starts = frame_starts(stream);
    const int frame_count = static_cast<int>(starts.size()) - 1;
    stream.resize(starts[frame_count - 1] + 300);

    const auto r = run_on(stream, {"-o", "wav"});
    expect_survived(r);
    EXPECT_EQ(r.skips + r.errors, 0);
    EXPECT_EQ(r.frames, frame_count - 1);
    EXPECT_EQ(checked_wav_data(r.wav, 2),
              static_cast<std::size_t>(frame_count - 1) * 6 * BLOCK_BYTES_STEREO);
}

TEST(DamagedStream, GarbageBeforeAndBetweenFramesIsSkippedByteByByte) {
    const bytes clean = bundled("l_2-0_48k_192k.ac3");
    const auto starts = frame_starts(clean);
    const int frame_count = static_cast<int>(starts.size()) - 1;
    // 100 bytes ahead of the stream, 37 before frame 11, 5 before frame 21
    // and 1 before the last frame.
    const struct {
        std::size_t at;
        std::size_t length;
    } inserts[] = {{0, 100}, {11, 37}, {21, 5}, {std::size_t(frame_count - 1), 1}};
    bytes stream;
    std::size_t from = 0;
    unsigned seed = 7;
    for (const auto& in : inserts) {
        stream.insert(stream.end(), clean.begin() + from, clean.begin() + starts[in.at]);
        const bytes junk = garbage(in.length, seed++);
        stream.insert(stream.end(), junk.begin(), junk.end());
        from = starts[in.at];
    }
    stream.insert(stream.end(), clean.begin() + from, clean.end());

    const auto r = run_on(stream, {"-o", "wav"});
    expect_survived(r);
    EXPECT_EQ(r.skips, 100 + 37 + 5 + 1);
    EXPECT_EQ(r.errors, 0);
    EXPECT_EQ(r.frames, frame_count);
    EXPECT_EQ(checked_wav_data(r.wav, 2),
              static_cast<std::size_t>(frame_count) * 6 * BLOCK_BYTES_STEREO);
}

TEST(DamagedStream, ZeroFilledRegion) {
    bytes stream = bundled("l_2-0_48k_192k.ac3");
    const auto starts = frame_starts(stream);
    const int frame_count = static_cast<int>(starts.size()) - 1;
    // From inside frame 12 (its header intact) to the end of frame 16: the
    // tail of frame 12 and the whole of frames 13 to 16 become zeros.
    std::fill(stream.begin() + starts[12] + 100, stream.begin() + starts[17], 0);

    const auto r = run_on(stream, {"-o", "wav"});
    expect_survived(r);
    EXPECT_EQ(r.skips, static_cast<int>(starts[17] - starts[13]));
    // Frame 12 decodes its zeros or fails; every other intact frame decodes.
    EXPECT_EQ(r.frames + r.errors, frame_count - 4);
    EXPECT_LE(r.errors, 1);
    expect_blocks(r, checked_wav_data(r.wav, 2), BLOCK_BYTES_STEREO);
}

// The transport stream with packets 20, 21 and 50 lost, the sync byte of
// packet 60 damaged, and three stray bytes before packet 30 (after the
// losses, so indices shift).
bytes damaged_transport_stream() {
    const bytes clean = bundled("c_ts_pid0x45_2-0lfe.ts");
    EXPECT_EQ(clean.size() % 188, 0u);
    std::vector<bytes> packets;
    for (std::size_t at = 0; at + 188 <= clean.size(); at += 188)
        packets.emplace_back(clean.begin() + at, clean.begin() + at + 188);
    EXPECT_GT(packets.size(), 80u);
    if (packets.size() <= 80) return clean;
    packets.erase(packets.begin() + 50);
    packets.erase(packets.begin() + 20, packets.begin() + 22);
    packets[57][0] = 0x00;
    bytes stream;
    for (std::size_t i = 0; i < packets.size(); ++i) {
        if (i == 28) stream.insert(stream.end(), {0x01, 0x02, 0x03});
        stream.insert(stream.end(), packets[i].begin(), packets[i].end());
    }
    return stream;
}

TEST(DamagedStream, TransportStreamWithLostPacketsAndBadSyncBytes) {
    const bytes clean = bundled("c_ts_pid0x45_2-0lfe.ts");
    const bytes stream = damaged_transport_stream();

    const auto clean_run = run_on(clean, {"-t", "0x45", "-o", "wav6"});
    const auto r = run_on(stream, {"-t", "0x45", "-o", "wav6"});
    expect_survived(r);
    EXPECT_GE(r.bad_sync, 3 + 1);
    EXPECT_GT(r.frames, 0);
    EXPECT_LT(r.frames, clean_run.frames);
    // 2/0 + LFE: three channels.
    expect_blocks(r, checked_wav_data(r.wav, 3), 256 * 2 * 3);
}

TEST(DamagedStream, ProgramStreamWithTruncatedPacks) {
    const bytes clean = bundled("c_dvd_2-0.vob");
    constexpr std::size_t PACK = 2048;
    ASSERT_EQ(clean.size() % PACK, 0u);
    const auto clean_run = run_on(clean, {"-s", "-o", "wav"});
    ASSERT_GT(clean_run.frames, 0);

    // Pack 8 cut after 1000 bytes, the stream going on with pack 9.
    bytes cut_inside(clean.begin(), clean.begin() + 8 * PACK + 1000);
    cut_inside.insert(cut_inside.end(), clean.begin() + 9 * PACK, clean.end());
    // The last pack cut short: the stream simply ends inside it.
    const bytes cut_at_end(clean.begin(), clean.end() - 1500);

    const struct {
        const char* what;
        const bytes& stream;
    } cases[] = {{"pack cut inside the stream", cut_inside}, {"last pack cut", cut_at_end}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto r = run_on(c.stream, {"-s", "-o", "wav"});
        expect_survived(r);
        EXPECT_GT(r.frames, clean_run.frames / 2);
        EXPECT_LT(r.frames, clean_run.frames);
        expect_blocks(r, checked_wav_data(r.wav, 2), BLOCK_BYTES_STEREO);
    }
}

// One bit flipped in each of 20 frames, at positions spread over the frame:
// the first CRC word, the side information and audio of both CRC spans, and
// the final CRC word (bytes 4 to 6, which the sync test reads, stay whole
// so that the frame length holds). With --crc each such frame is an error
// and nothing else is; every other frame decodes as before.
TEST(DamagedStream, CrcCatchesEveryFlippedFrame) {
    const bytes clean = bundled("l_2-0_48k_192k.ac3");
    const auto starts = frame_starts(clean);
    const std::size_t frame_bytes = starts[1] - starts[0];
    ASSERT_GE(starts.size(), 22u);
    bytes stream = clean;
    std::vector<std::size_t> flipped_bits;
    for (std::size_t k = 0; k < 20; ++k) {
        const std::size_t frame = k + 1;
        // Bits 16..31 are the first CRC word; from byte 7 on, the rest.
        const std::size_t bit = k == 0 ? 16 + 5 : 56 + (k - 1) * (8 * frame_bytes - 57) / 18;
        ASSERT_LT(bit, 8 * frame_bytes);
        flipped_bits.push_back(bit);
        stream[starts[frame] + bit / 8] ^= static_cast<std::uint8_t>(0x80 >> (bit % 8));
    }
    EXPECT_EQ(flipped_bits.back(), 8 * frame_bytes - 1) << "the last bit of a frame";

    const auto checked = run_on(stream, {"--crc", "-o", "wav"});
    expect_survived(checked);
    EXPECT_EQ(checked.skips, 0);
    EXPECT_EQ(checked.errors, 20);
    EXPECT_EQ(checked.frames, static_cast<int>(starts.size()) - 1 - 20);
    EXPECT_EQ(checked_wav_data(checked.wav, 2),
              static_cast<std::size_t>(checked.frames) * 6 * BLOCK_BYTES_STEREO);

    // Without the check most of these frames decode, damage and all.
    const auto unchecked = run_on(stream, {"-o", "wav"});
    expect_survived(unchecked);
    EXPECT_GT(unchecked.frames, checked.frames);
    // An undamaged stream passes the check whole, with the same audio.
    const auto clean_checked = run_on(clean, {"--crc", "-o", "wav"});
    EXPECT_EQ(clean_checked.errors, 0);
    EXPECT_TRUE(clean_checked.wav == run_on(clean, {"-o", "wav"}).wav);
}

// --quiet prints one closing line instead of a line per skipped byte or
// failed frame, with the counts that those lines would have shown; the
// audio is the same.
TEST(DamagedStream, QuietCountsWhatItDoesNotPrint) {
    const struct {
        const char* what;
        bytes stream;
        std::vector<std::string> args;
    } cases[] = {
        {"flipped bytes", flipped_demo(), {"-o", "wav6"}},
        {"transport stream", damaged_transport_stream(), {"-t", "0x45", "-o", "wav"}},
        {"clean stream", bundled("l_2-0_48k_192k.ac3"), {"-o", "wav"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto loud = run_on(c.stream, c.args);
        std::vector<std::string> quiet_args = c.args;
        quiet_args.insert(quiet_args.begin(), "--quiet");
        const auto quiet = run_on(c.stream, quiet_args);
        expect_survived(loud);
        EXPECT_EQ(quiet.status, 0);
        EXPECT_EQ(quiet.err, std::to_string(loud.frames) + " frames decoded, " +
                                 std::to_string(loud.skips + loud.bad_sync) + " bytes skipped, " +
                                 std::to_string(loud.errors) + " frames failed\n");
        EXPECT_TRUE(quiet.wav == loud.wav);
    }
}

}  // namespace
}  // namespace ombrel::test
