// No heap allocation after start-up: this program replaces malloc, calloc,
// realloc, free and the aligned variants (and with them operator new and
// delete) by counting versions, sets up the front end, the decoder and an
// output module as the program does, and then counts every allocation and
// release while the front end reads and decodes long streams to the end,
// through each kind of output and each demultiplexer. Everything the run
// needs is created before counting starts: the input's and output's stdio
// buffers are given to them up front, as a stdio buffer is allocated once per
// stream at its first use whatever the stream's length.
//
// The replacements forward to glibc's own entry points, so this test is built
// only where those exist.
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "frontend/front_end.h"

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* p, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* p);
}

namespace {

bool counting = false;
long allocations = 0;
long releases = 0;

void count_allocation() {
    if (counting) ++allocations;
}

}  // namespace

extern "C" {

void* malloc(std::size_t size) {
    count_allocation();
    return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
    count_allocation();
    return __libc_calloc(count, size);
}
void* realloc(void* p, std::size_t size) {
    count_allocation();
    return __libc_realloc(p, size);
}
void free(void* p) {
    if (counting && p) ++releases;
    __libc_free(p);
}
void* memalign(std::size_t alignment, std::size_t size) {
    count_allocation();
    return __libc_memalign(alignment, size);
}
void* aligned_alloc(std::size_t alignment, std::size_t size) {
    count_allocation();
    return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
    count_allocation();
    *out = __libc_memalign(alignment, size);
    return *out ? 0 : 12;  // ENOMEM
}

}  // extern "C"

namespace ombrel {
namespace {

std::string read_bytes(const std::string& path) {
    std::string bytes;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        char chunk[4096];
        std::size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.append(chunk, n);
        std::fclose(f);
    }
    return bytes;
}

struct run_case {
    const char* stream;  // in tests/data
    int repeat;          // copies of it in a row
    const char* module;
    int track;  // -s track, or 0
    int pid;    // -t PID, or 0
};

struct run_result {
    long allocations;
    long releases;
    int frames;
};

// Static buffers for the input, the output and the messages.
char input_buffer[1 << 16], output_buffer[1 << 16], message_buffer[1 << 12];

run_result decode_counting(const run_case& c) {
    const std::string once = read_bytes(std::string(OMBREL_TEST_DATA) + "/" + c.stream);
    EXPECT_FALSE(once.empty()) << c.stream;
    std::FILE* input = std::tmpfile();
    for (int i = 0; i < c.repeat; ++i) std::fwrite(once.data(), 1, once.size(), input);
    std::rewind(input);
    std::FILE* output = std::tmpfile();
    std::FILE* messages = std::tmpfile();
    std::setvbuf(input, input_buffer, _IOFBF, sizeof input_buffer);
    std::setvbuf(output, output_buffer, _IOFBF, sizeof output_buffer);
    std::setvbuf(messages, message_buffer, _IOFBF, sizeof message_buffer);

    auto fe = std::make_unique<front_end>();
    fe->settings.opt_track = c.track;
    fe->settings.opt_pid = c.pid;
    fe->run.input_file = input;
    fe->run.messages = messages;
    for (const output_entry* e = output_modules(); e->name; ++e)
        if (std::string(e->name) == c.module) fe->run.output = e->open();
    EXPECT_NE(fe->run.output, nullptr) << c.module;
    fe->run.output->set_stream(output);
    fe->run.decoder = decoder_create(1);

    allocations = releases = 0;
    counting = true;
    const int status = read_input(*fe);
    counting = false;
    EXPECT_EQ(status, 0);

    const run_result r{allocations, releases, fe->counters.frames_decoded};
    decoder_destroy(fe->run.decoder);
    report_frame_rate(*fe, 1);
    fe->run.output->close();
    std::fclose(input);
    std::fclose(output);
    std::fclose(messages);
    return r;
}

TEST(Allocation, NoneWhileDecodingLongStreams) {
    const run_case cases[] = {
        {"demo_3-2lfe.ac3", 40, "null6", 0, 0},           // six channels, transform first
        {"demo_3-2lfe.ac3", 40, "null", 0, 0},            // stereo, mix first
        {"demo_3-2lfe.ac3", 10, "wav6", 0, 0},            // 16-bit writers
        {"demo_3-2lfe.ac3", 10, "wavdolby", 0, 0},        //
        {"demo_3-2lfe.ac3", 10, "aif", 0, 0},             //
        {"demo_3-2lfe.ac3", 10, "peak", 0, 0},            // peak meter
        {"demo_3-2lfe.ac3", 10, "float", 0, 0},           // raw floats
        {"l_2-0_48k_192k.ac3", 40, "wav", 0, 0},          // 2/0, rematrixing
        {"blksw_nodither_2-0.ac3", 20, "wav", 0, 0},      // short blocks
        {"x_dualmono_dynrng.ac3", 20, "wav", 0, 0},       // 1+1, dynamic range
        {"x_skip_2-0.ac3", 20, "null", 0, 0},             // skip fields
        {"c_dvd_2-0.vob", 10, "wav", 0x80, 0},            // program stream
        {"c_ts_pid0x45_2-0lfe.ts", 10, "wav6", 0, 0x45},  // transport stream
        {"w_programme_8dep.eac3", 40, "wav6", 0, 0},      // E-AC-3 programme frames, 22 channels
        {"w_programme_7-1.eac3", 40, "wav", 0, 0},        // dependent frames passed over
    };
    for (const run_case& c : cases) {
        const run_result r = decode_counting(c);
        EXPECT_GE(r.frames, 100) << c.stream << " -o " << c.module;
        EXPECT_EQ(r.allocations, 0) << c.stream << " -o " << c.module;
        EXPECT_EQ(r.releases, 0) << c.stream << " -o " << c.module;
        std::printf("%-24s x%-3d -o %-8s %6d frames, %ld allocations, %ld releases\n", c.stream,
                    c.repeat, c.module, r.frames, r.allocations, r.releases);
    }
}

// The counting itself works: a vector and a stdio stream opened while
// counting both show up.
TEST(Allocation, CountingSeesAllocations) {
    allocations = releases = 0;
    counting = true;
    { std::vector<int> v(100); }
    std::FILE* f = std::tmpfile();
    std::fputs("x", f);
    std::fclose(f);
    counting = false;
    EXPECT_GE(allocations, 2);
    EXPECT_GE(releases, 2);
}

}  // namespace
}  // namespace ombrel
