// --info: one line describing the stream, printed at the start and again
// whenever a frame's header says something else.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "frontend/front_end.h"

namespace ombrel {
namespace {

// The code tables are indexed through masks that match their lengths, & 7 for eight entries and &
// 3 for four, so no code can read past an end. Entries follow the stream's code order: acmod 7
// with lfeon set prints "3/2+LFE".
constexpr const char* coding_mode_names[8] = {"1+1", "1/0", "2/0", "3/0",
                                              "2/1", "3/1", "2/2", "3/2"};
constexpr const char* centre_mix_names[4] = {"-3.0 dB", "-4.5 dB", "-6.0 dB", "reserved"};
constexpr const char* surround_mix_names[4] = {"-3 dB", "-6 dB", "none", "reserved"};
constexpr const char* surround_mode_names[4] = {"surround not indicated", "not surround encoded",
                                                "surround encoded", "surround mode reserved"};
// E-AC-3: stream types, the preferred downmix and the 3-bit mix level codes.
constexpr const char* stream_type_names[4] = {"independent", "dependent", "converted from AC-3",
                                              "reserved"};
constexpr const char* downmix_names[4] = {"not indicated", "Lt/Rt", "Lo/Ro", "reserved"};
constexpr const char* eac3_centre_mix_names[8] = {"+3.0 dB", "+1.5 dB", "0.0 dB",  "-1.5 dB",
                                                  "-3.0 dB", "-4.5 dB", "-6.0 dB", "off"};
constexpr const char* eac3_surround_mix_names[8] = {"reserved", "reserved", "reserved", "-1.5 dB",
                                                    "-3.0 dB",  "-4.5 dB",  "-6.0 dB",  "off"};

// Appends to the line while room is left; the line is long enough for every
// field at its widest.
struct line_writer {
    char* text;
    std::size_t size;
    // Counts the characters the fields needed, not those stored, so it can pass size once a field
    // is cut.
    std::size_t used = 0;

    // Checked like printf (the implicit object is argument 1).
    __attribute__((format(printf, 2, 3))) void add(const char* format, ...) {
        // Also keeps size - used from wrapping round. With size 512 and used 500, a 20-character
        // field stores 11 characters and the terminator, used becomes 520, and later calls add
        // nothing.
        if (used >= size) return;
        va_list values;
        va_start(values, format);
        const int n = std::vsnprintf(text + used, size - used, format, values);
        va_end(values);
        // A negative result is a formatting error and must not move the write position back.
        if (n > 0) used += static_cast<std::size_t>(n);
    }
};

void add_dialogue_level(line_writer& w, int dialnorm) {
    if (dialnorm == 0)
        w.add("reserved");
    else
        w.add("-%d dB", dialnorm);
}

// A negative field means the frame carries no such value, and its phrase is left out.
void describe(const frame_info& info, char* text, std::size_t size) {
    line_writer w{text, size};
    // Integer division drops the part below 1 kbit/s, so 448500 prints as 448.
    w.add("stream: %s%s, %d Hz, %d kbit/s, bsid %d", coding_mode_names[info.acmod & 7],
          info.lfeon ? "+LFE" : "", info.sample_rate, info.bit_rate / 1000, info.bsid);
    if (info.strmtyp >= 0)
        w.add(", substream %d (%s), %d block%s per frame", info.substreamid,
              stream_type_names[info.strmtyp & 3], info.blocks, info.blocks == 1 ? "" : "s");
    if (info.dialnorm[0] >= 0) {
        w.add(", dialogue level ");
        add_dialogue_level(w, info.dialnorm[0]);
    }
    // Continues the phrase begun above: values 27 and 31 give "dialogue level -27 dB and -31 dB".
    if (info.dialnorm[1] >= 0) {
        w.add(" and ");
        add_dialogue_level(w, info.dialnorm[1]);
    }
    if (info.cmixlev >= 0) w.add(", centre mix %s", centre_mix_names[info.cmixlev & 3]);
    if (info.surmixlev >= 0) w.add(", surround mix %s", surround_mix_names[info.surmixlev & 3]);
    if (info.dmixmod >= 0) w.add(", preferred downmix %s", downmix_names[info.dmixmod & 3]);
    // Pairs each code with its own table, because the centre and surround codes 0 to 2 read
    // differently.
    const struct {
        const char* name;
        int code;
        const char* const* levels;
    } mix_levels[] = {
        {"Lt/Rt centre", info.ltrtcmixlev, eac3_centre_mix_names},
        {"Lt/Rt surround", info.ltrtsurmixlev, eac3_surround_mix_names},
        {"Lo/Ro centre", info.lorocmixlev, eac3_centre_mix_names},
        {"Lo/Ro surround", info.lorosurmixlev, eac3_surround_mix_names},
    };
    for (const auto& m : mix_levels)
        if (m.code >= 0) w.add(", %s mix %s", m.name, m.levels[m.code & 7]);
    // The code counts down from +10 dB: 0 prints +10, 10 prints +0 and 31 prints -21.
    if (info.lfemixlevcod >= 0) w.add(", LFE mix %+d dB", 10 - info.lfemixlevcod);
    if (info.dsurmod >= 0) w.add(", %s", surround_mode_names[info.dsurmod & 3]);
    for (int p = 0; p < 2; ++p)
        if (info.langcod[p] >= 0) w.add(", language%s 0x%02x", p ? " 2" : "", info.langcod[p]);
    w.add("\n");
}

}  // namespace

// Called by decode_frame once the decoder has started the frame and before its first block.
void report_stream_info(front_end& fe) {
    frame_info info;
    if (decoder_frame_info(fe.run.decoder, &info)) return;
    char line[sizeof fe.run.info_line];
    describe(info, line, sizeof line);
    // Comparing the finished text means only a visible change prints again. info_line starts
    // empty, so the first description always differs.
    if (std::strcmp(line, fe.run.info_line) == 0) return;
    // Both arrays have the same size, so the copy fits exactly.
    std::memcpy(fe.run.info_line, line, sizeof line);
    std::fputs(line, fe.run.messages);
}

}  // namespace ombrel
