// Golden outputs: every fixture stream decoded through the program by five
// modules, compared by SHA-256 with the digests in data/golden_sha256.txt.
// The digests were taken when the decodes matched the independent reference
// decodes byte for byte; a speed-up must leave every one of them unchanged.
//
// The outputs round to 32-bit floats or 16-bit integers, which can hide a
// change in the last bits of a double; the library-level digests cover the
// decoder's double samples themselves, in three delivered layouts.
//
// To record new digests after an intended change of output, run the tests
// with OMBREL_GOLDEN_OUT=<file>: each module appends its lines to that file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "decoder/decoder.h"
#include "support/golden_digests.h"
#include "support/run_program.h"
#include "support/sha256.h"

namespace ombrel {
namespace {

namespace fs = std::filesystem;
using testing::bare_streams_in;
using testing::decode_key;
using testing::library_digest;
using testing::library_setup;
using testing::read_golden;

TEST(Sha256, KnownDigests) {
    struct digest_case {
        std::string message;
        const char* digest;
    };
    const digest_case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(testing::sha256_hex(c.message), c.digest) << c.message.size() << " bytes";
        // The same message in uneven pieces.
        testing::sha256 pieces;
        std::size_t at = 0;
        for (std::size_t n = 1; at < c.message.size(); n = n * 3 + 1) {
            const std::size_t take = std::min(n, c.message.size() - at);
            pieces.update(c.message.data() + at, take);
            at += take;
        }
        EXPECT_EQ(pieces.hex_digest(), c.digest) << c.message.size() << " bytes in pieces";
    }
}

struct stream_case {
    std::string name;  // set/file, as written in the digest list
    std::string path;
    std::vector<std::string> options;
    std::string input;  // SHA-256 of the stream's bytes, its first 16 digits
};

// Containers bundled with the tests, with the options that select their track.
struct bundled_container {
    const char* file;
    std::vector<std::string> options;
};
const bundled_container bundled_containers[] = {
    {"c_dvd_2-0.vob", {"-s"}},           {"c_mpeg1_3-0.mpg", {"-s"}},
    {"c_mpeg1custom_2trk.mpg", {"-s"}},  {"c_mpeg1custom_2trk.mpg", {"-s1"}},
    {"c_pes_2-0_from_2trk.pes", {"-T"}}, {"c_ts_pid0x45_2-0lfe.ts", {"-t", "0x45"}},
    {"e_pes_2-0lfe.pes", {"-T"}},        {"e_ts_2-0lfe.ts", {"-t", "0x100"}},
    {"c_ts_pid0x100_programme_7-1.ts", {"-t", "0x100"}},
};

stream_case make_case(const std::string& set, const fs::path& dir, const std::string& file,
                      std::vector<std::string> options = {}) {
    const std::string path = (dir / file).string();
    return {set + "/" + file, path, std::move(options),
            testing::sha256_hex(testing::read_file(path)).substr(0, 16)};
}

// The streams to decode (the shared fixture set and its edited streams when
// present, the bundled set always), and the shared sets found.
std::vector<stream_case> streams_to_check(std::set<std::string>* shared_sets) {
    std::vector<stream_case> streams;
    const fs::path shared = OMBREL_SHARED_FIXTURES;
    // Of the random E-AC-3 streams, the groups whose coding tools are decoded.
    struct optional_set {
        const char* name;
        fs::path dir;
        const char* prefix;
    };
    const optional_set optional_sets[] = {{"fixtures", shared, ""},
                                          {"edited", shared / "edited", ""},
                                          {"eac3", shared / "eac3", ""},
                                          {"eac3gen", shared / "eac3gen", "g1_"},
                                          {"eac3gen", shared / "eac3gen", "g2_"},
                                          {"eac3gen", shared / "eac3gen", "g3_"},
                                          {"eac3gen", shared / "eac3gen", "g4_"},
                                          {"eac3gen", shared / "eac3gen", "g5_"},
                                          {"eac3gen", shared / "eac3gen", "g6_"}};
    for (const auto& [set, dir, prefix] : optional_sets) {
        if (!fs::is_directory(dir)) {
            std::printf("no %s set at %s: its streams are not checked\n", set,
                        dir.string().c_str());
            continue;
        }
        shared_sets->insert(set);
        for (const auto& name : bare_streams_in(dir, prefix))
            streams.push_back(make_case(set, dir, name));
    }
    const fs::path data = OMBREL_TEST_DATA;
    for (const auto& name : bare_streams_in(data)) streams.push_back(make_case("data", data, name));
    for (const auto& c : bundled_containers)
        streams.push_back(make_case("data", data, c.file, c.options));
    return streams;
}

// Runs `decode` on every stream and compares with the recorded results.
// Recorded decodes of a shared set that is present must all have run.
template <typename Decode>
void check_all(const std::string& module, bool with_containers, Decode decode) {
    const auto golden = read_golden();
    ASSERT_FALSE(golden.empty()) << "no digests in golden_sha256.txt";
    std::set<std::string> shared_sets;
    std::map<std::string, std::string> recorded;  // key -> line
    int changed = 0;
    for (const stream_case& s : streams_to_check(&shared_sets)) {
        if (!with_containers && !s.options.empty()) continue;
        const std::string key = decode_key(module, s.input, s.options);
        if (recorded.count(key)) continue;  // the same bytes under another name
        const std::string result = decode(s);
        std::string line = result + " " + module + " " + s.input + " " + s.name;
        for (const auto& o : s.options) line += " " + o;
        recorded[key] = line;

        const auto found = golden.find(key);
        if (found == golden.end()) {
            ADD_FAILURE() << "no digest recorded for " << s.name << "; the line would be:\n"
                          << line;
        } else if (found->second.result != result) {
            ++changed;
            ADD_FAILURE() << module << " " << s.name << ": got " << result << ", recorded "
                          << found->second.result;
        }
    }
    for (const auto& [key, entry] : golden) {
        const std::string set = entry.name.substr(0, entry.name.find('/'));
        if (key.rfind(module + " ", 0) == 0 && shared_sets.count(set) && !recorded.count(key))
            ADD_FAILURE() << "recorded but not decoded: " << module << " " << entry.name;
    }
    std::printf("%s: %zu decodes, %d changed\n", module.c_str(), recorded.size(), changed);
    if (const char* out = std::getenv("OMBREL_GOLDEN_OUT")) {
        std::ofstream file(out, std::ios::app);
        for (const auto& [key, line] : recorded) file << line << "\n";
    }
}

int count_lines(const std::string& text, const std::string& wanted) {
    int n = 0;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) n += line == wanted;
    return n;
}

class GoldenOutput : public ::testing::TestWithParam<const char*> {};

TEST_P(GoldenOutput, EveryFixtureKeepsItsDigest) {
    const std::string module = GetParam();
    check_all(module, true, [&](const stream_case& s) {
        std::vector<std::string> args = {"-o", module};
        args.insert(args.end(), s.options.begin(), s.options.end());
        args.push_back(s.path);
        const auto run = testing::run_ombrel(args);  // stdout is a seekable file
        return testing::sha256_hex(run.out) + " " + std::to_string(run.exit_status) + " " +
               std::to_string(count_lines(run.err, "skip")) + " " +
               std::to_string(count_lines(run.err, "error"));
    });
}

INSTANTIATE_TEST_SUITE_P(Modules, GoldenOutput,
                         ::testing::Values("wav6", "wav", "wavdolby", "float", "peak"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param);
                         });

class GoldenSamples : public ::testing::TestWithParam<library_setup> {};

TEST_P(GoldenSamples, EveryFixtureKeepsItsDigest) {
    const library_setup setup = GetParam();
    // Containers are left out: the demultiplexers are not the decoder.
    check_all(setup.name, false,
              [&](const stream_case& s) { return library_digest(s.path, setup); });
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, GoldenSamples,
    ::testing::Values(library_setup{"samples_own", -1, 0.0},
                      library_setup{"samples_2_0", LAYOUT_2_0 | FLAG_ADJUST_LEVEL, 384.0},
                      library_setup{"samples_surround", LAYOUT_SURROUND | FLAG_ADJUST_LEVEL,
                                    384.0}),
    [](const ::testing::TestParamInfo<library_setup>& info) {
        return std::string(info.param.name);
    });

}  // namespace
}  // namespace ombrel
