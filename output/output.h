// Output module interface: every destination of decoded audio is an
// output_instance created by its registry entry's open.
#pragma once

#include <ombrel/decoder.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>

namespace ombrel {

// Results of setup, play and close. A refusal drops one frame and the run
// goes on; a failure means the stream took no more, and error_number() says
// why (the front end ends the run with it).
inline constexpr int OUTPUT_OK = 0;
inline constexpr int OUTPUT_REFUSED = 1;
inline constexpr int OUTPUT_FAILED = -1;

class output_instance {
  public:
    virtual ~output_instance() = default;
    // Negotiates one frame: stores the wanted flags, level and bias.
    // OUTPUT_OK accepts the frame, OUTPUT_REFUSED drops it.
    virtual int setup(int sample_rate, int* flags, audio_sample* level, audio_sample* bias) = 0;
    // Takes one decoded block (the decoder's sample buffer): OUTPUT_OK,
    // OUTPUT_REFUSED, or OUTPUT_FAILED when the stream failed.
    virtual int play(int flags, const audio_sample* samples) = 0;
    // Whether play would take blocks of this layout now; most modules take
    // any layout at any time.
    virtual bool takes_layout(int /*flags*/) const { return true; }
    // Whether setup asks for a programme's full channel set (FLAG_PROGRAMME)
    // in place of its independent substream alone.
    virtual bool takes_programmes() const { return false; }
    // Finishes the output after the last frame and hands everything to the
    // system: OUTPUT_OK or OUTPUT_FAILED.
    virtual int close() { return flush(); }

    // The system's error number behind the last OUTPUT_FAILED.
    int error_number() const { return error_number_; }

    // Where the module writes; standard output unless a test redirects it.
    void set_stream(std::FILE* stream) { out_ = stream; }
    // Where warnings go; standard error unless the front end says otherwise.
    void set_messages(std::FILE* messages) { messages_ = messages; }

  protected:
    // Hands n bytes to the stream: OUTPUT_OK, or OUTPUT_FAILED when it took
    // fewer.
    int write_out(const void* data, std::size_t n);
    // Empties stdio's buffer into the system: OUTPUT_OK or OUTPUT_FAILED.
    int flush();
    // Keeps errno as the reason and returns OUTPUT_FAILED.
    int failed();

    std::FILE* out_ = stdout;
    std::FILE* messages_ = stderr;

  private:
    int error_number_ = 0;
};

inline int output_instance::failed() {
    // A stream can fail without a fresh reason (an earlier error sticks).
    error_number_ = errno ? errno : EIO;
    return OUTPUT_FAILED;
}

inline int output_instance::write_out(const void* data, std::size_t n) {
    errno = 0;
    return std::fwrite(data, 1, n, out_) == n ? OUTPUT_OK : failed();
}

inline int output_instance::flush() {
    errno = 0;
    return std::fflush(out_) == 0 ? OUTPUT_OK : failed();
}

struct output_entry {
    const char* name;
    output_instance* (*open)();
};

// The registry: eleven rows in fixed order, then a row of nulls.
const output_entry* output_modules();

// The modules' open operations; null when the instance cannot be created.
output_instance* open_wav();
output_instance* open_wavdolby();
output_instance* open_wav6();
output_instance* open_aif();
output_instance* open_aifdolby();
output_instance* open_peak();
output_instance* open_peakdolby();
output_instance* open_null();
output_instance* open_null4();
output_instance* open_null6();
output_instance* open_float();

}  // namespace ombrel
