// Runs a program of the build as a user would, through the shell, and collects its exit status
// and what it printed.
#pragma once

#include "temporary_directory.h"

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

struct ProgramRun {
    int status;  // the exit status, -1 when the program did not exit
    std::string output;
    std::string errors;
};

inline std::string readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// `command` runs with its standard output and error in files of `directory`.
inline ProgramRun runProgram(const TemporaryDirectory& directory, const std::string& command) {
    const std::filesystem::path output = directory.path() / "stdout.txt", errors = directory.path() / "stderr.txt";
    const int status = std::system((command + " > " + output.string() + " 2> " + errors.string()).c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, readFile(output), readFile(errors)};
}
