/*
 * Runs the ffmpeg and ffprobe command-line tools on a stream file and turns their raw output into
 * one float vector per channel, labelled with the library's channel names. The layout has to be
 * settled before the decode is read, because its channel count decides how the interleaved bytes
 * are divided. Failures are returned in the result's error text, with the samples left empty. The
 * table of layouts and the E-AC-3 layouts already asked for are kept in function-local statics, so
 * they last as long as the process.
 */
#include "ffmpeg_reference.h"

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "decoder/decoder.h"
#include "support/run_command.h"

namespace ombrel::test {
namespace {

using ombrel::testing::run_command;

// Single quotes keep the shell from interpreting anything in a path. A quote inside the string
// closes the quoting, adds an escaped quote and reopens it: a'b becomes 'a'\''b'.
std::string quoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
    return s;
}

std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> parts;
    std::size_t from = 0;
    for (;;) {
        const std::size_t at = s.find(sep, from);
        // For the last part at is npos, and npos - from is still at least the length left, so
        // substr takes the rest. Empty parts are kept, and an empty string gives one empty part.
        parts.push_back(s.substr(from, at - from));
        if (at == std::string::npos) return parts;
        from = at + 1;
    }
}

// "FL+FR+FC" for a layout name: either spelled out in the name itself
// ("2 channels (FC+LFE)") or looked up in FFmpeg's table of named layouts.
std::string decomposition(const std::string& layout) {
    const std::size_t open = layout.find('(');
    // The plus sign tells a spelled-out list from a mere qualifier: "5.1(side)" has a parenthesis
    // but no plus, so it goes on to the table.
    if (open != std::string::npos && layout.find('+', open) != std::string::npos)
        return layout.substr(open + 1, layout.rfind(')') - open - 1);
    static const std::string table = run_command("ffmpeg -hide_banner -v error -layouts").out;
    std::istringstream lines(table);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string name, channels;
        if (words >> name >> channels && name == layout) return channels;
    }
    return "";
}

std::string our_name(const std::string& ffmpeg_name, int ours_flags) {
    const int layout = ours_flags & LAYOUT_MASK;
    if (ffmpeg_name == "FL")
        return layout == LAYOUT_DUAL ? "Ch1" : layout == LAYOUT_SURROUND ? "Lt" : "L";
    if (ffmpeg_name == "FR")
        return layout == LAYOUT_DUAL ? "Ch2" : layout == LAYOUT_SURROUND ? "Rt" : "R";
    static const std::map<std::string, std::string> rest = {
        {"FC", "C"},  {"LFE", "LFE"}, {"BC", "S"},  {"SL", "LS"},
        {"SR", "RS"}, {"BL", "LS"},   {"BR", "RS"},
    };
    const auto it = rest.find(ffmpeg_name);
    // The question mark keeps an unmapped name from matching any library name while still showing
    // what FFmpeg called it.
    return it == rest.end() ? "?" + ffmpeg_name : it->second;
}

// FFmpeg's layout name for a stream, from ffprobe. The written E-AC-3
// streams keep the layout of their first frame throughout, so theirs is
// asked once per layout our decoder delivered (ffprobe costs as much as the
// decode itself).
std::string probed_layout(const std::string& path, int ours_flags, const std::string& format) {
    static std::map<int, std::string> eac3_layouts;
    // Only the layout and LFE bits take part, so flags that differ elsewhere share an entry. The
    // path is not in the key either.
    const int key = ours_flags & (LAYOUT_MASK | FLAG_LFE);
    if (format == "eac3")
        if (const auto it = eac3_layouts.find(key); it != eac3_layouts.end()) return it->second;
    const std::string layout = trimmed(
        run_command("ffprobe -v error -f " + format +
                    " -select_streams a:0 -show_entries stream=channel_layout -of csv=p=0 " +
                    quoted(path) + " 2>/dev/null")
            .out);
    // An empty answer is not stored, so a failed probe is tried again on the next call.
    if (format == "eac3" && !layout.empty()) eac3_layouts[key] = layout;
    return layout;
}

}  // namespace

bool have_ffmpeg() {
    return testing::have_tool("ffmpeg") && testing::have_tool("ffprobe");
}

ffmpeg_decode_result ffmpeg_decode(const std::string& path, int ours_flags, bool dynamic_range,
                                   const std::string& format) {
    ffmpeg_decode_result r;
    // The input format is named: a stream whose dither flags were cleared no
    // longer passes its CRC checks, and the format probe would then guess.
    r.layout = probed_layout(path, ours_flags, format);
    const std::string channels = decomposition(r.layout);
    if (channels.empty()) {
        r.error = "no channel order known for FFmpeg layout \"" + r.layout + "\"";
        return r;
    }
    // The order is kept, since the index in r.channels is also the position within each
    // interleaved sample frame.
    for (const auto& c : split(channels, '+')) r.channels.push_back(our_name(c, ours_flags));

    // Standard output carries the samples, so messages go to a file of their own; the process id
    // keeps test processes running side by side apart.
    const std::string errors = (std::filesystem::temp_directory_path() /
                                ("ombrel_crosscheck_" + std::to_string(::getpid()) + ".err"))
                                   .string();
    // The -drc_scale option stands before -i because it is meant for the input's decoder.
    const auto run = run_command(
        "ffmpeg -nostdin -v error " + std::string(dynamic_range ? "" : "-drc_scale 0 ") + "-f " +
        format + " -i " + quoted(path) + " -f f32le - 2> " + quoted(errors));
    std::ifstream err_in(errors);
    const std::string messages((std::istreambuf_iterator<char>(err_in)),
                               std::istreambuf_iterator<char>());
    std::filesystem::remove(errors);
    // ffmpeg can report a damaged frame, carry on and still exit with 0, so any message at error
    // level counts as a failure too.
    if (run.status != 0 || !messages.empty()) {
        r.error = "ffmpeg exit status " + std::to_string(run.status) + ": " + trimmed(messages);
        return r;
    }
    const std::size_t n = r.channels.size();
    // n is at least 1 here, as split returns at least one part. With six channels a sample frame
    // takes 24 bytes: 6144 bytes make 256 frames, while 6150 would leave 6 over and be refused
    // below.
    const std::size_t frames = run.out.size() / (4 * n);
    if (run.out.size() != frames * 4 * n) {
        r.error = "ffmpeg output is not a whole number of sample frames";
        return r;
    }
    r.samples.assign(n, std::vector<float>(frames));
    for (std::size_t i = 0; i < frames; ++i)
        for (std::size_t ch = 0; ch < n; ++ch)
            std::memcpy(&r.samples[ch][i], run.out.data() + 4 * (i * n + ch), 4);
    return r;
}

}  // namespace ombrel::test
