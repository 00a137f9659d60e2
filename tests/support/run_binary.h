// Runs the built program (VELKARO_BINARY, defined for every test) through
// the shell or as a child, and reads back what it left.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/smf_builder.h"

// An empty folder as the configuration home: the tests run as whoever runs
// them (root in CI), whose own options file must not change what they see.
// Set for this process too, so every child (exec'd or through the shell)
// inherits it; the tests of the options file name their own folder.
inline std::string empty_config_home() {
    std::string folder = write_temp_file("empty-config-home", {});
    std::filesystem::remove(folder);
    std::filesystem::create_directory(folder);
    return folder;
}

inline const std::string isolated_config_home = [] {
    std::string folder = empty_config_home();
    setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
    return folder;
}();

struct BinaryRun {
    int exit_code; // -1: ended by a signal
    std::string out;
    std::string err;
};

inline std::string read_whole_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline int exit_code_of(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

// `prefix` goes before the binary (an environment, a wrapper); standard
// input comes from `input`.
inline BinaryRun run_binary(const std::string& arguments, const std::string& prefix = "",
                            const std::string& input = "/dev/null") {
    std::string out = write_temp_file("run-out.txt", {}), err = write_temp_file("run-err.txt", {});
    std::string command = "SDL_AUDIODRIVER=dummy XDG_CONFIG_HOME=" + isolated_config_home + " " + prefix +
                          " " VELKARO_BINARY " " + arguments + " <" + input +
                          " >" + out + " 2>" + err;
    int status = std::system(command.c_str());
    return {exit_code_of(status), read_whole_file(out), read_whole_file(err)};
}
