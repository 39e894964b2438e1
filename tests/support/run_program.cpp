/*
 * Runs the program as a child process, waits for it and returns its exit status with both outputs
 * as strings. Output goes to temporary files, not pipes, so a large amount cannot block the child
 * while the parent waits. The files are read once the wait is over, then removed.
 */
#include "support/run_program.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

extern char** environ;

namespace ombrel::testing {

// A file that cannot be opened yields an empty string, just like an empty file.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

program_result run_ombrel(const std::vector<std::string>& args, const std::string& stdin_path) {
    char out_path[] = "/tmp/ombrel_out_XXXXXX";
    char err_path[] = "/tmp/ombrel_err_XXXXXX";
    const int out_fd = mkstemp(out_path);
    const int err_fd = mkstemp(err_path);

    std::vector<std::string> words = {"ombrel"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // These pointers lead into words, which must stay unchanged until the spawn.
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, stdin_path.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    posix_spawn_file_actions_adddup2(&actions, err_fd, 2);

    program_result result;
    pid_t pid;
    if (posix_spawn(&pid, OMBREL_BINARY, &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        // A child ended by a signal leaves exit_status at its default.
        if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    close(out_fd);
    close(err_fd);
    result.out = read_file(out_path);
    result.err = read_file(err_path);
    unlink(out_path);
    unlink(err_path);
    return result;
}

}  // namespace ombrel::testing
