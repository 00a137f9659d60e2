// Platform services: keyboard, heap, file reading, exit chain, signals and
// the command line.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "machine/pc/command_line.h"
#include "machine/pc/console.h"
#include "machine/pc/exit_chain.h"
#include "machine/pc/file.h"
#include "machine/pc/heap.h"
#include "machine/pc/keyboard.h"
#include "frontends/posix/signals.h"
#include "support/inspect.h"
#include "support/program_harness.h"
#include "support/smf_builder.h"

// A failed malloc must come back as nullptr under ASan too, so the heap's
// own handling of it can be seen.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }

namespace {

// Global because the exit procedures and key sources are plain function pointers, so lambdas used
// for them cannot capture anything.
std::vector<std::string> calls; // what the exit procedures and key sources did

// The machine's services on the tests' host, with the player's signals.
class Platform : public ::testing::Test {
protected:
    // A member and not a local of SetUp: tests assign read_keys here after the host has been
    // handed over, and expect the new function to be called.
    Host platform_host;
    void SetUp() override {
        platform_host = harness_host();
        platform_host.stop_request = signals_stop_request;
        reset_program_state(platform_host);
        // The signal flags are cleared separately, so that a request left by one test cannot halt
        // the next.
        signal_state = {};
        calls.clear();
    }
};

// ---- keyboard

using Keyboard = Platform;

TEST_F(Keyboard, KeyPressedLeavesTheKeyAndReadKeyTakesOneCodeInOrder) {
    EXPECT_FALSE(key_pressed());
    keyboard_push('a');
    keyboard_push('b');
    EXPECT_TRUE(key_pressed());
    EXPECT_TRUE(key_pressed());
    EXPECT_EQ(read_key(), 'a');
    EXPECT_TRUE(key_pressed());
    EXPECT_EQ(read_key(), 'b');
    EXPECT_FALSE(key_pressed());
}

// An extended key occupies two places in the queue. Between its two codes key_pressed must stay
// true, or a caller would lose the scan code.
TEST_F(Keyboard, ExtendedKeyGivesZeroThenItsScanCode) {
    keyboard_push_extended(scan::up);
    keyboard_push('x');
    EXPECT_EQ(read_key(), 0);
    EXPECT_TRUE(key_pressed());
    EXPECT_EQ(read_key(), scan::up);
    EXPECT_EQ(read_key(), 'x');
}

// host_no_keys means that no key will ever come, unlike 0, which means none at the moment. Giving
// Enter (13) lets a prompt finish instead of waiting forever.
TEST_F(Keyboard, WhenNoKeyCanComeReadKeyGivesEnterAtOnce) {
    platform_host.read_keys = [](bool wait, uint8_t*, int) {
        calls.push_back(wait ? "wait" : "poll");
        return host_no_keys;
    };
    EXPECT_FALSE(key_pressed());
    EXPECT_FALSE(keys_can_come());
    EXPECT_EQ(read_key(), 13);
    EXPECT_EQ(calls, (std::vector<std::string>{"poll", "poll", "wait"}));
}

TEST_F(Keyboard, TheHostIsPolledWithoutWaitAndWaitedOnByReadKey) {
    platform_host.read_keys = [](bool wait, uint8_t* codes, int capacity) {
        calls.push_back(wait ? "wait" : "poll");
        // A poll finds nothing yet, so keys_can_come stays true. The wait then delivers two codes
        // at once; the second read_key takes 'l' from the queue, which is why the host is called
        // just three times.
        if (!wait || capacity < 2)
            return 0;
        codes[0] = 'k';
        codes[1] = 'l';
        return 2;
    };
    EXPECT_FALSE(key_pressed());
    EXPECT_TRUE(keys_can_come());
    EXPECT_EQ(read_key(), 'k');
    EXPECT_EQ(read_key(), 'l');
    EXPECT_EQ(calls, (std::vector<std::string>{"poll", "poll", "wait"}));
}

// ---- heap

using Heap = Platform;

void note_exit() { calls.push_back("exit procedure"); }

TEST_F(Heap, ZeroBytesGiveNullptr) {
    EXPECT_EQ(heap_alloc(0), nullptr);
    EXPECT_EQ(heap.in_use_bytes, 0u);
    heap_free(nullptr, 0);
}

// The caller passes the size again when freeing, and the count relies on it: 100 + 28 = 128, less
// 100 leaves 28.
TEST_F(Heap, BlocksAreCountedAndGivenBack) {
    void* a = heap_alloc(100);
    void* b = heap_alloc(28);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(heap.in_use_bytes, 128u);
    heap_free(a, 100);
    EXPECT_EQ(heap.in_use_bytes, 28u);
    heap_free(b, 28);
    EXPECT_EQ(heap.in_use_bytes, 0u);
}

TEST_F(Heap, ExceedingTheCapHaltsWith203ThroughTheExitChain) {
    struct Case {
        const char* name;
        std::size_t cap;
        std::size_t held; // allocated before the cap is set
        std::size_t first, second;
        bool halts;
    };
    // The cap itself is allowed: 60 + 40 = 100 fits, 60 + 41 = 101 halts. With 50 bytes held under
    // a cap of 40, the unsigned difference cap - held would wrap to a huge number, so that case
    // must halt as well.
    const std::vector<Case> cases = {
        {"fits exactly", 100, 0, 60, 40, false},
        {"one byte over", 100, 0, 60, 41, true},
        {"single block over", 100, 0, 101, 1, true},
        {"cap set below what is held", 40, 50, 1, 1, true},
        {"cap equal to what is held", 50, 50, 1, 1, true},
    };
    for (const Case& c : cases) {
        // Drops the previous case's cap, which could otherwise refuse the held block.
        heap = {};
        calls.clear();
        std::vector<std::pair<void*, std::size_t>> blocks;
        if (c.held != 0)
            blocks.emplace_back(heap_alloc(c.held), c.held);
        heap.cap_bytes = c.cap;
        exit_chain.exit_procedure = note_exit;
        // A halt throws out of heap_alloc before emplace_back runs, so blocks holds just what was
        // really allocated. Without a halt the code is -1.
        int code = halt_code_of([&] {
            blocks.emplace_back(heap_alloc(c.first), c.first);
            blocks.emplace_back(heap_alloc(c.second), c.second);
        });
        EXPECT_EQ(code, c.halts ? 203 : -1) << c.name;
        EXPECT_EQ(calls.size(), c.halts ? 1u : 0u) << c.name;
        for (auto& [block, bytes] : blocks)
            heap_free(block, bytes);
        // Reaches zero only if the refused request was not counted.
        EXPECT_EQ(heap.in_use_bytes, 0u) << c.name;
    }
}

TEST_F(Heap, FailedMallocHaltsWith203) {
    exit_chain.exit_procedure = note_exit;
    // Nearly the whole address range, which malloc cannot supply. The failure must take the same
    // exit path as the cap and leave the count at 0.
    EXPECT_EQ(halt_code_of([] { heap_alloc(SIZE_MAX - 15); }), 203);
    EXPECT_EQ(calls, std::vector<std::string>{"exit procedure"});
    EXPECT_EQ(heap.in_use_bytes, 0u);
}

// ---- file

class File : public Platform {
protected:
    std::filesystem::path dir;

    void SetUp() override {
        Platform::SetUp();
        // The probe file is written just to learn the temporary directory, beside which the tests'
        // own directory is made.
        dir = std::filesystem::path(write_temp_file("file-probe", {})).parent_path() / "file-tests";
        std::filesystem::create_directories(dir);
    }
    // The error_code overloads do not throw, so a failed cleanup cannot hide the test's own
    // result.
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::permissions(dir, std::filesystem::perms::owner_all, ignored);
        std::filesystem::remove_all(dir, ignored);
    }
    std::string put(const std::filesystem::path& path, const Bytes& bytes) {
        std::filesystem::create_directories(path.parent_path());
        FILE* out = std::fopen(path.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), out);
        std::fclose(out);
        return path.string();
    }
};

// A failed open neither halts nor throws; the code waits in io_result, and reading it resets it to
// io_ok. The handle stays usable: a read gives 0 bytes, sets io_read_error and leaves the buffer
// alone, and closing is accepted. POSIX lets a directory be opened for reading, so that case needs
// its own detection.
TEST_F(File, OpenFailuresShowOnlyInIoResult) {
    std::string song = put(dir / "song.mid", {1, 2, 3});
    struct Case {
        const char* name;
        std::string path;
        int want;
    };
    const std::vector<Case> cases = {
        {"missing file", (dir / "absent.mid").string(), io_file_not_found},
        {"missing directory", (dir / "absent" / "x.mid").string(), io_file_not_found},
        {"file used as directory", song + "/x.mid", io_file_not_found},
        {"directory", dir.string(), io_is_directory},
    };
    for (const Case& c : cases) {
        FileHandle file;
        file_open_read(file, c.path);
        EXPECT_EQ(io_result(), c.want) << c.name;
        EXPECT_EQ(io_result(), io_ok) << c.name << ": reading clears";
        EXPECT_FALSE(file.from_host) << c.name;
        uint8_t buffer[4] = {9, 9, 9, 9};
        EXPECT_EQ(file_read_block(file, buffer, sizeof buffer), 0u) << c.name;
        EXPECT_EQ(io_result(), io_read_error) << c.name;
        EXPECT_EQ(buffer[0], 9) << c.name;
        file_close(file);
    }
}

TEST_F(File, UnreadableFileIsAccessDenied) {
    if (geteuid() == 0)
        GTEST_SKIP() << "root reads mode-000 files";
    std::string path = put(dir / "locked.mid", {1});
    // TearDown can still remove this file, since deletion depends on the directory's permissions
    // and not on the file's.
    chmod(path.c_str(), 0);
    FileHandle file;
    file_open_read(file, path);
    EXPECT_EQ(io_result(), io_access_denied);
    file_close(file);
}

// The file has 3 bytes: the first read takes 2, the second asks for 6 and gets 1. That byte is
// kept despite the error, and the 0xAA filler shows that nothing was written after it.
TEST_F(File, ShortReadSetsReadErrorAndLeavesTheRestOfTheBuffer) {
    std::string path = put(dir / "three.bin", {0x4D, 0x54, 0x68});
    FileHandle file;
    file_open_read(file, path);
    ASSERT_EQ(io_result(), io_ok);

    uint8_t buffer[8];
    std::fill(std::begin(buffer), std::end(buffer), 0xAA);
    EXPECT_EQ(file_read_block(file, buffer, 2), 2u);
    EXPECT_EQ(io_result(), io_ok);
    EXPECT_EQ(file_read_block(file, buffer + 2, 6), 1u);
    EXPECT_EQ(io_result(), io_read_error);
    EXPECT_EQ(io_result(), io_ok);
    const uint8_t want[8] = {0x4D, 0x54, 0x68, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
    EXPECT_TRUE(std::equal(std::begin(buffer), std::end(buffer), want));

    EXPECT_EQ(file_read_block(file, buffer, 0), 0u);
    EXPECT_EQ(io_result(), io_ok) << "nothing asked, nothing short";
    file_close(file);
    EXPECT_FALSE(file.from_host);
}

TEST_F(File, FullPathLongerThan255CharactersOpens) {
    std::filesystem::path deep = dir;
    // Four names of 80 characters pass 255 in total, while each single name stays within the usual
    // file name limit.
    for (int i = 0; i < 4; ++i)
        deep /= std::string(80, static_cast<char>('a' + i));
    std::string path = put(deep / "long.mid", {7, 8});
    ASSERT_GT(path.size(), 255u);
    FileHandle file;
    file_open_read(file, path);
    ASSERT_EQ(io_result(), io_ok);
    uint8_t buffer[2] = {};
    EXPECT_EQ(file_read_block(file, buffer, 2), 2u);
    EXPECT_EQ(io_result(), io_ok);
    EXPECT_EQ(buffer[1], 8);
    file_close(file);
}

TEST_F(File, EmptyNameReadsStandardInputAndCloseLeavesItOpen) {
    // Standard input belongs to the whole process, so it is saved here and put back at the end.
    int saved = dup(STDIN_FILENO);
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    dup2(pipe_ends[0], STDIN_FILENO);
    close(pipe_ends[0]);
    ASSERT_EQ(write(pipe_ends[1], "MThd", 4), 4);
    // The read asks for 6 bytes and would wait forever while a write end is open; closing it makes
    // the input end after 4.
    close(pipe_ends[1]);

    FileHandle file;
    file_open_read(file, "");
    EXPECT_EQ(io_result(), io_ok);
    EXPECT_TRUE(file.from_host);
    char buffer[6] = {'-', '-', '-', '-', '-', '-'};
    EXPECT_EQ(file_read_block(file, buffer, 6), 4u);
    EXPECT_EQ(io_result(), io_read_error);
    EXPECT_EQ(std::string(buffer, 6), "MThd--");
    file_close(file);
    // F_GETFD fails on a closed descriptor, so this shows that file_close left standard input
    // open.
    EXPECT_NE(fcntl(STDIN_FILENO, F_GETFD), -1);

    dup2(saved, STDIN_FILENO);
    close(saved);
}

// ---- exit chain

std::vector<ExitProcedure> saved_procedures(3);

// Each N makes a separate function with its own saved slot. Because the pointer is cleared before
// a procedure is called, one that did not restore its predecessor would end the chain there.
template <int N>
void chained_procedure() {
    // the installer's pattern: restore the saved predecessor first
    exit_chain.exit_procedure = saved_procedures[N];
    calls.push_back("procedure " + std::to_string(N));
}

template <int N>
void install_chained() {
    // Save before overwriting, or the procedure would restore itself and the chain would never
    // end.
    saved_procedures[N] = exit_chain.exit_procedure;
    exit_chain.exit_procedure = chained_procedure<N>;
}

using ExitChain = Platform;

// Installing 0, 1, 2 saves null, 0 and 1. The halt calls 2, which restores 1, which restores 0,
// which restores null, and there the loop stops.
TEST_F(ExitChain, HaltRunsEveryProcedureLastInstalledFirstThenThrowsTheCode) {
    for (int code : {0, 1, 203, 255}) {
        exit_chain = {};
        calls.clear();
        install_chained<0>();
        install_chained<1>();
        install_chained<2>();
        EXPECT_EQ(halt_code_of([code] { halt_program(code); }), code);
        EXPECT_EQ(calls, (std::vector<std::string>{"procedure 2", "procedure 1", "procedure 0"}));
        EXPECT_EQ(exit_chain.exit_procedure, nullptr);
    }
}

TEST_F(ExitChain, ProcedureIsClearedBeforeItIsCalled) {
    exit_chain.exit_procedure = [] {
        calls.push_back(exit_chain.exit_procedure == nullptr ? "cleared" : "still set");
    };
    EXPECT_EQ(halt_code_of([] { halt_program(7); }), 7);
    EXPECT_EQ(calls, std::vector<std::string>{"cleared"});
}

// ---- signals

class Signals : public Platform {
protected:
    // Signal handlers are process-wide, so the defaults are restored for the tests that follow.
    void TearDown() override {
        std::signal(SIGINT, SIG_DFL);
        std::signal(SIGTERM, SIG_DFL);
        std::signal(SIGHUP, SIG_DFL);
        signal_state = {};
        Platform::TearDown();
    }
};

// The request is acted on before the operation does its own work: with the cursor at column 5 of
// row 3, "^C" appears there and no 'x' follows, then the cursor moves to row 4, column 1. In the
// read_key case a key is already waiting, and the break still wins.
TEST_F(Signals, BreakShowsCaretCAndHalts255AtTheNextOutputOrKeyRead) {
    struct Case {
        const char* name;
        void (*action)();
    };
    const std::vector<Case> cases = {
        {"write_char", [] { console_write_char('x'); }},
        {"write_text", [] { console_write_text("xyz"); }},
        {"write_number", [] { console_write_number(42, 4); }},
        {"newline", [] { console_newline(); }},
        {"clear_to_line_end", [] { clear_to_line_end(); }},
        {"read_key", [] { keyboard_push('a'); read_key(); }},
    };
    for (const Case& c : cases) {
        console_reset();
        breaks = {};
        signal_state = {};
        // Installed again for each case, because a halt clears the pointer.
        exit_chain.exit_procedure = note_exit;
        calls.clear();
        move_cursor(5, 3);
        signals_request_break();
        EXPECT_TRUE(signals_pending()) << c.name;
        EXPECT_EQ(halt_code_of(c.action), 255) << c.name;
        EXPECT_EQ(screen_row_raw(3).substr(0, 8), "    ^C  ") << c.name;
        EXPECT_EQ(console.cursor_column, 1) << c.name;
        EXPECT_EQ(cursor_row(), 4) << c.name;
        EXPECT_EQ(calls, std::vector<std::string>{"exit procedure"}) << c.name;
        EXPECT_NO_THROW(console_write_char('y')) << c.name << ": acted on once";
    }
}

// Sets the flag directly, without a real signal. SIGTERM is 15, so its code is 143.
TEST_F(Signals, TerminatingSignalHalts128PlusItsNumber) {
    for (int number : {SIGTERM, SIGHUP}) {
        signal_state = {};
        breaks = {};
        exit_chain.exit_procedure = note_exit;
        calls.clear();
        signal_state.terminate_signal = number;
        EXPECT_EQ(halt_code_of([] { console_write_char('x'); }), 128 + number);
        EXPECT_EQ(calls, std::vector<std::string>{"exit procedure"});
        EXPECT_NO_THROW(console_write_char('y')) << "acted on once";
    }
}

TEST_F(Signals, InstalledHandlersOnlySetFlags) {
    struct Case {
        int number;
        int want_code;
    };
    const std::vector<Case> cases = {{SIGINT, 255}, {SIGTERM, 128 + SIGTERM}, {SIGHUP, 128 + SIGHUP}};
    signals_install();
    for (const Case& c : cases) {
        console_reset();
        signal_state = {};
        breaks = {};
        // raise returns after the handler has run. Reaching the next line shows that the handler
        // did not end the program; the halt comes later, from read_key. The flags must be cleared
        // before this call, not after it.
        std::raise(c.number);
        EXPECT_TRUE(signals_pending()) << c.number;
        EXPECT_EQ(halt_code_of([] { read_key(); }), c.want_code) << c.number;
    }
}

// ---- command line

using CommandLine = Platform;

TEST_F(CommandLine, ParameterNumbersCountFromOne) {
    command_line.parameters = {"song.mid", "my song.mid"};
    struct Case {
        int n;
        std::string want;
    };
    // Numbers outside the list give an empty string instead of an error. INT32_MAX would expose
    // index arithmetic that adds to n before checking it.
    const std::vector<Case> cases = {{1, "song.mid"}, {2, "my song.mid"}, {3, ""},
                                     {0, ""}, {-1, ""}, {INT32_MAX, ""}};
    for (const Case& c : cases)
        EXPECT_EQ(command_parameter(c.n), c.want) << c.n;
    command_line = {};
    EXPECT_EQ(command_parameter(1), "");
}

} // namespace
