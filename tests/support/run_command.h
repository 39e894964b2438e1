// Runs a shell command for tests and returns what it printed on stdout.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace ombrel::testing {

struct command_result {
    int status = -1;  // exit status, -1 when the command could not run
    std::string out;
};

inline command_result run_command(const std::string& command) {
    command_result r;
    std::FILE* p = ::popen(command.c_str(), "r");
    if (!p) return r;
    char chunk[4096];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, p)) > 0) r.out.append(chunk, n);
    const int raw = ::pclose(p);
    r.status = (raw != -1 && WIFEXITED(raw)) ? WEXITSTATUS(raw) : -1;
    return r;
}

// True when `tool` is found on the PATH.
inline bool have_tool(const std::string& tool) {
    return run_command("command -v " + tool + " >/dev/null 2>&1").status == 0;
}

// What soxi reads from an audio file: channels, rate, samples per channel
// and bits per sample, one per line.
inline std::string soxi_facts(const std::string& path) {
    std::string command;
    for (const char* option : {"-c", "-r", "-s", "-b"})
        command += std::string("soxi ") + option + " '" + path + "'; ";
    return run_command(command).out;
}

// True when ffprobe's key=value lines for the first audio stream of `path`
// hold every one of `lines`; the lines it printed go to `printed`.
inline bool ffprobe_says(const std::string& path, const std::vector<std::string>& lines,
                         std::string* printed) {
    std::string entries;
    for (const auto& line : lines) {
        if (!entries.empty()) entries += ',';
        entries += line.substr(0, line.find('='));
    }
    *printed = run_command("ffprobe -v error -select_streams a:0 -show_entries stream=" + entries +
                           " -of default=noprint_wrappers=1 '" + path + "'")
                   .out;
    for (const auto& line : lines) {
        if (printed->find(line + "\n") == std::string::npos) return false;
    }
    return true;
}

}  // namespace ombrel::testing
