// Files the program writes (render, capture, port log) through the built
// program: an old file of the target's name is replaced only by a clean
// end, and no temporary file is ever left behind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/run_binary.h"
#include "support/smf_builder.h"

namespace fs = std::filesystem;

namespace {

const char* const output_names[] = {"out.wav", "out.vgm", "out.log"};

// A fresh folder holding an old file for each output.
std::string folder_with_old_files(const std::string& name) {
    fs::path folder = fs::path(write_temp_file("placeholder", {})).parent_path() / name;
    fs::remove_all(folder);
    fs::create_directories(folder);
    for (const char* output : output_names)
        std::ofstream(folder / output) << "old";
    return folder.string();
}

std::string all_outputs(const std::string& folder) {
    return "-d fm --screen none --render " + folder + "/out.wav --capture " + folder +
           "/out.vgm --port-log " + folder + "/out.log ";
}

std::vector<std::string> names_in(const std::string& folder) {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Every output is old, or every one is new; no other file is there.
void expect_outputs(const std::string& folder, bool replaced, const std::string& label) {
    EXPECT_EQ(names_in(folder), (std::vector<std::string>{"out.log", "out.vgm", "out.wav"})) << label;
    for (const char* output : output_names)
        EXPECT_EQ(read_whole_file(folder + "/" + output) == "old", !replaced) << label << ": " << output;
}

std::string song_with(std::initializer_list<Bytes> events) {
    Smf smf(96);
    smf.track(events);
    return write_temp_file("outputs.mid", smf.bytes());
}

TEST(OutputFile, ReplacedOnlyByACleanEnd) {
    struct Case {
        std::string label;
        std::string song;
        int exit_code;
    };
    const Case cases[] = {
        {"end of song", song_with({delta(0), note_on(0, 60, 100), delta(20), note_off(0, 60, 0),
                                   delta(0), end_of_track()}), 0},
        {"unlisted meta event", song_with({delta(0), note_on(0, 60, 100), delta(20),
                                           meta(0x33, {1}), delta(0), end_of_track()}), 0},
        {"song not loaded", "/nonexistent/song.mid", 1},
    };
    for (const Case& c : cases) {
        std::string folder = folder_with_old_files("clean-end");
        BinaryRun run = run_binary(all_outputs(folder) + c.song);
        EXPECT_EQ(run.exit_code, c.exit_code) << c.label << ": " << run.err;
        expect_outputs(folder, c.exit_code == 0, c.label);
    }
}

pid_t start_binary(const std::string& arguments, const std::string& err_path, rlim_t file_limit) {
    pid_t child = fork();
    if (child != 0)
        return child;
    if (file_limit != RLIM_INFINITY) {
        rlimit limit{file_limit, file_limit};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    int null_fd = open("/dev/null", O_RDWR), err_fd = open(err_path.c_str(), O_WRONLY | O_TRUNC);
    dup2(null_fd, STDIN_FILENO);
    dup2(null_fd, STDOUT_FILENO);
    dup2(err_fd, STDERR_FILENO);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    std::string command = std::string("exec " VELKARO_BINARY " ") + arguments;
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
}

// A program that does not end is killed after a minute: the test fails
// instead of hanging (a render that goes on past a signal runs for hours).
int wait_for(pid_t child) {
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int status = 0;
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > give_up) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            ADD_FAILURE() << "still running 60 s on; killed";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return exit_code_of(status);
}

bool temporary_files_made(const std::string& folder) {
    std::size_t hidden = 0;
    for (const std::string& name : names_in(folder))
        hidden += name[0] == '.';
    return hidden == std::size(output_names);
}

// The render's temporary file has passed a megabyte: the long note is playing.
bool rendering_the_note(const std::string& folder) {
    for (const std::string& name : names_in(folder))
        if (name.rfind(".out.wav.", 0) == 0 && fs::file_size(fs::path(folder) / name) > 1'000'000)
            return true;
    return false;
}

// A signal mid-render: the program unwinds, and its temporary files go.
TEST(OutputFile, SignalMidRenderKeepsTheOldFiles) {
    struct Case {
        int signal_number;
        int exit_code;
    };
    // 16 hours of one note: it cannot finish before the signal
    std::string song = song_with({delta(0), note_on(0, 60, 100), delta(9'600'000), note_off(0, 60, 0),
                                  delta(0), end_of_track()});
    for (const Case& c : {Case{SIGTERM, 143}, Case{SIGINT, 255}}) {
        std::string folder = folder_with_old_files("signal");
        std::string err = write_temp_file("signal-err.txt", {});
        pid_t child = start_binary(all_outputs(folder) + song, err, RLIM_INFINITY);
        for (int tries = 0; tries < 2000 && !(temporary_files_made(folder) && rendering_the_note(folder)); ++tries)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(temporary_files_made(folder)) << read_whole_file(err);
        ASSERT_TRUE(rendering_the_note(folder)) << read_whole_file(err);
        kill(child, c.signal_number); // inside the note's long wait
        EXPECT_EQ(wait_for(child), c.exit_code) << read_whole_file(err);
        expect_outputs(folder, false, strsignal(c.signal_number));
    }
}

// The file system takes no more (a file size limit): one line, exit 1.
TEST(OutputFile, WriteFailureKeepsTheOldFiles) {
    std::string folder = folder_with_old_files("full");
    std::string err = write_temp_file("full-err.txt", {});
    pid_t child = start_binary(all_outputs(folder) + VELKARO_SOURCE_DIR "/examples/demo.mid", err, 64 * 1024);
    EXPECT_EQ(wait_for(child), 1);
    std::string message = read_whole_file(err);
    EXPECT_NE(message.find("failed: File too large"), std::string::npos) << message;
    EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 1) << message;
    expect_outputs(folder, false, "file size limit");
}

// A socket bound at `path`, or -1.
int bound_socket(const fs::path& path) {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// A folder, a terminal, a block device or a socket is never written or replaced.
TEST(OutputFile, TargetsThatAreNoFilesAreRefused) {
    struct Case {
        std::string option;
        std::string target;
        std::string in_error;
    };
    fs::path folder = fs::path(write_temp_file("placeholder", {})).parent_path() / "not-files";
    fs::remove_all(folder);
    fs::create_directories(folder / "folder.vgm");
    fs::create_directories(folder / "logs");
    int socket_fd = bound_socket(folder / "socket.log");
    ASSERT_GE(socket_fd, 0);
    int terminal = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    ASSERT_EQ(grantpt(terminal), 0);
    ASSERT_EQ(unlockpt(terminal), 0);
    std::string terminal_name = ptsname(terminal);
    std::vector<Case> cases = {
        {"--capture", (folder / "folder.vgm").string(), "folder.vgm: is a directory"},
        {"--port-log", (folder / "logs").string(), "logs: is a directory"},
        {"--port-log", (folder / "socket.log").string(), "socket.log: not a regular file, a FIFO or a character device"},
        {"--port-log", terminal_name, terminal_name + ": a terminal; it is not written"},
    };
    for (const char* block : {"/dev/loop0", "/dev/sda", "/dev/vda", "/dev/nvme0n1"})
        if (fs::is_block_file(block)) {
            cases.push_back({"--port-log", block, "(a block device or a socket)"});
            break;
        }
    for (const Case& c : cases) {
        fs::file_type before = fs::status(c.target).type();
        BinaryRun run = run_binary("-d fm --screen none --no-audio " + c.option + " " + c.target + " " +
                                   VELKARO_SOURCE_DIR "/examples/demo.mid");
        EXPECT_EQ(run.exit_code, 1) << c.target;
        EXPECT_EQ(run.err.rfind("velkaro: " + c.target + ": ", 0), 0u) << run.err; // named first
        EXPECT_NE(run.err.find(c.in_error), std::string::npos) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_EQ(fs::status(c.target).type(), before) << c.target;
    }
    char sent[256];
    EXPECT_EQ(read(terminal, sent, sizeof sent), -1) << "nothing reached the terminal";
    close(terminal);
    close(socket_fd);
    EXPECT_EQ(names_in(folder.string()), (std::vector<std::string>{"folder.vgm", "logs", "socket.log"}));
    EXPECT_TRUE(fs::is_empty(folder / "folder.vgm"));
}

// A FIFO's reader gets every byte a file of the same run would hold, for
// each kind of output; /dev/null takes them all and stays a device.
// The process sleeps in the kernel's wait for the other end of a FIFO.
bool waits_for_a_reader(pid_t child) {
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < give_up) {
        if (read_whole_file("/proc/" + std::to_string(child) + "/wchan") == "wait_for_partner")
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// A FIFO nobody reads holds the open: a signal then ends the run as it
// would mid-song, with its own exit code, not as a failed file.
TEST(OutputFile, ASignalWhileAFifoWaitsForItsReaderEndsTheRun) {
    struct Case {
        int signal_number;
        int exit_code;
    };
    fs::path folder = fs::path(write_temp_file("placeholder", {})).parent_path() / "unread";
    fs::remove_all(folder);
    fs::create_directories(folder);
    std::string fifo = (folder / "fifo.wav").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    std::string song = VELKARO_SOURCE_DIR "/examples/demo.mid";
    for (const Case &c : {Case{SIGINT, 255}, Case{SIGTERM, 143}}) {
        std::string err = write_temp_file("unread-err.txt", {});
        pid_t child = start_binary("--screen none --render " + fifo + " " + song, err, RLIM_INFINITY);
        ASSERT_TRUE(waits_for_a_reader(child)) << read_whole_file(err);
        kill(child, c.signal_number);
        EXPECT_EQ(wait_for(child), c.exit_code) << read_whole_file(err);
        EXPECT_EQ(read_whole_file(err).find("Interrupted"), std::string::npos) << read_whole_file(err);
        EXPECT_TRUE(fs::is_fifo(fifo));
    }
}

TEST(OutputFile, FifosAndDevicesAreWrittenStraightThrough) {
    struct Case {
        std::string option;
        std::string name; // of the file written alone, to compare
        std::string alone_extra, stream_extra;
        size_t header_bytes; // a WAV on a FIFO has the streaming header instead
    };
    fs::path folder = fs::path(write_temp_file("placeholder", {})).parent_path() / "streams";
    fs::remove_all(folder);
    fs::create_directories(folder);
    std::string beside = "-o " + (folder / "beside.wav").string(); // a render sets the virtual clock
    const Case cases[] = {
        {"--render", "out.wav", "", "", 44},
        {"--render", "out.flac", "", "--format flac", 42}, // fLaC + STREAMINFO: its length is unknown on a FIFO
        {"--capture", "out.vgm", beside, beside, 0},
        {"--port-log", "out.log", beside, beside, 0},
    };
    Smf smf(96);
    smf.track({delta(0), note_on(0, 60, 100), delta(96), note_on(0, 64, 100), delta(96), note_off(0, 60, 0),
               delta(0), note_off(0, 64, 0), delta(0), end_of_track()});
    std::string song = write_temp_file("streams.mid", smf.bytes());
    for (const Case& c : cases) {
        std::string file = (folder / c.name).string(), fifo = (folder / "fifo").string();
        fs::remove(fifo);
        ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
        BinaryRun alone = run_binary("-d fm --screen none " + c.alone_extra + " " + c.option + " " + file + " " + song);
        ASSERT_EQ(alone.exit_code, 0) << alone.err;
        std::string received = (folder / "received").string();
        std::thread reader([&] { std::system(("cat " + fifo + " >" + received).c_str()); });
        BinaryRun streamed = run_binary("-d fm --screen none " + c.stream_extra + " " + c.option + " " + fifo + " " + song);
        reader.join();
        EXPECT_EQ(streamed.exit_code, 0) << c.name << ": " << streamed.err;
        std::string expected = read_whole_file(file), got = read_whole_file(received);
        ASSERT_EQ(got.size(), expected.size()) << c.name;
        EXPECT_EQ(got.substr(c.header_bytes), expected.substr(c.header_bytes)) << c.name;
        EXPECT_TRUE(fs::is_fifo(fifo)) << "the FIFO stays";
        BinaryRun to_null = run_binary("-d fm --screen none " + c.stream_extra + " " + c.option + " /dev/null " + song);
        EXPECT_EQ(to_null.exit_code, 0) << c.name << ": " << to_null.err;
        EXPECT_TRUE(fs::is_character_file("/dev/null"));
    }
}

} // namespace
