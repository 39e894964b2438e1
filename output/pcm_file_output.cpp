#include "output/pcm_file_output.h"

namespace ombrel {

int pcm_file_output::setup(int rate, int* flags, audio_sample* level, audio_sample* bias) {
    // A file has one rate: once the header is out, other rates are refused.
    if (!header_pending_ && rate != sample_rate_) return 1;
    sample_rate_ = rate;
    if (wanted_flags_ >= 0) *flags = wanted_flags_;
    *level = 1.0;
    *bias = 384.0;
    return 0;
}

void pcm_file_output::write_samples(const std::int16_t* samples, int count) {
    if (header_pending_) {
        header_pending_ = false;
        header_bytes h{};
        const int length = fill_header(h, nullptr);
        std::fwrite(h.data(), 1, static_cast<std::size_t>(length), out_);
    }
    std::fwrite(samples, sizeof(std::int16_t), static_cast<std::size_t>(count), out_);
    data_bytes_ += static_cast<std::uint64_t>(count) * sizeof(std::int16_t);
}

void pcm_file_output::close() {
    // Without a single block nothing was written and neither the layout nor
    // the rate of the file is known; leaving the stream empty is more honest
    // than a header that invents them.
    if (header_pending_) return;
    // A pipe or terminal cannot seek: its placeholders stay.
    if (std::fseek(out_, 0, SEEK_SET) != 0) return;
    header_bytes h{};
    const int length = fill_header(h, &data_bytes_);
    std::fwrite(h.data(), 1, static_cast<std::size_t>(length), out_);
    std::fflush(out_);
}

}  // namespace ombrel
