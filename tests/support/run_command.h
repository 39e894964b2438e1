// Runs a shell command for tests and returns what it printed on stdout.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>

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

}  // namespace ombrel::testing
