// Runs the built ombrel program as a black box and captures what it writes.
#pragma once

#include <string>
#include <vector>

namespace ombrel::testing {

struct program_result {
    int exit_status = -1;  // -1 when the program did not exit normally
    std::string out;       // standard output
    std::string err;       // standard error
};

// Runs OMBREL_BINARY with argv[0] "ombrel" followed by args, standard input
// read from stdin_path.
program_result run_ombrel(const std::vector<std::string>& args,
                          const std::string& stdin_path = "/dev/null");

std::string read_file(const std::string& path);

}  // namespace ombrel::testing
