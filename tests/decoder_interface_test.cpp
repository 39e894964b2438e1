// What the public header promises beyond decoding: decoders in parallel
// threads, and a null state.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "decoder/decoder.h"
#include "support/golden_digests.h"
#include "support/run_program.h"
#include "support/sha256.h"

namespace ombrel {
namespace {

// Every thread creates its own decoders over and over while the others
// decode, and each decode must give the digest recorded from one thread alone.
TEST(DecoderThreads, ParallelDecodesKeepTheRecordedDigests) {
    struct stream {
        std::string name;
        std::string path;
        std::string expected;
    };
    const auto golden = testing::read_golden();
    const std::filesystem::path data = OMBREL_TEST_DATA;
    std::vector<stream> streams;
    for (const auto& name : testing::bare_streams_in(data)) {
        const std::string path = (data / name).string();
        const std::string input = testing::sha256_hex(testing::read_file(path)).substr(0, 16);
        const auto found = golden.find(testing::decode_key("samples_own", input, {}));
        ASSERT_NE(found, golden.end()) << "no samples_own digest for " << name;
        streams.push_back({name, path, found->second.result});
    }
    ASSERT_GE(streams.size(), 8u);

    // Each thread starts at another stream, so that creations and decodes
    // of the threads overlap from the first call on.
    constexpr int thread_count = 8;
    constexpr int rounds = 2;
    const testing::library_setup own{"samples_own", -1, 0.0};
    std::latch start(thread_count);
    std::vector<std::vector<std::string>> faults(thread_count);
    std::vector<std::thread> threads;
    for (int t = 0; t < thread_count; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (std::size_t i = 0; i < rounds * streams.size(); ++i) {
                const stream& s = streams[(t + i) % streams.size()];
                const std::string got = testing::library_digest(s.path, own);
                if (got != s.expected) faults[t].push_back(s.name + ": " + got);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < thread_count; ++t) {
        for (const auto& fault : faults[t]) ADD_FAILURE() << "thread " << t << ", " << fault;
    }
}

audio_sample unity_gain(audio_sample, void*) {
    return 1.0;
}

TEST(DecoderInterface, NullStateIsRefusedByEveryCall) {
    // A good frame, so that only the state can be what is refused.
    const std::string stream = testing::read_file(OMBREL_TEST_DATA "/demo_3-2lfe.ac3");
    ASSERT_GE(stream.size(), 7u);
    const auto* frame = reinterpret_cast<const std::uint8_t*>(stream.data());
    int flags = 0, rate = 0, bit_rate = 0;
    const int length = decoder_check_header(frame, &flags, &rate, &bit_rate);
    ASSERT_GT(length, 0);
    ASSERT_LE(static_cast<std::size_t>(length), stream.size());

    flags = LAYOUT_2_0;
    audio_sample level = 1.0;
    EXPECT_EQ(decoder_start_frame(nullptr, frame, &flags, &level, 384.0), 1);
    EXPECT_EQ(flags, LAYOUT_2_0);
    EXPECT_EQ(level, 1.0);
    decoder_set_drc(nullptr, nullptr, nullptr);
    decoder_set_drc(nullptr, unity_gain, nullptr);
    EXPECT_EQ(decoder_block_count(nullptr), 0);
    EXPECT_EQ(decoder_next_block(nullptr), 1);
    EXPECT_EQ(decoder_sample_buffer(nullptr), nullptr);
    decoder_destroy(nullptr);
}

}  // namespace
}  // namespace ombrel
