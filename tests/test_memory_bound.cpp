// Memory stays bounded whatever the song: a flood of events at one instant
// renders through a queue that never passes its bound, to the samples an
// unbounded queue gives; where memory runs out all the same, the program
// ends in one line with exit 203 and leaves no temporary file.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/out_of_memory.h"
#include "frontends/posix/output_file.h"
#include "frontends/posix/real_clock.h"
#include "frontends/render/audio_render.h"
#include "frontends/terminal/audio_live.h"
#include "machine/pc/clock.h"
#include "support/program_harness.h"
#include "support/run_binary.h"
#include "support/smf_builder.h"
#include "synth/sound_stream.h"

namespace {

enum class Flood { bends, notes };

// About `bytes` of events at tick 0, in tracks the loader as written takes
// (under 64 KiB): pitch bends between the range's ends under nine held
// notes (each bend retunes every voice, in running status), or note ons and
// offs over the channels in turn; the held notes end with the song.
Bytes flood_song(Flood kind, std::size_t bytes) {
    constexpr std::size_t track_bytes = 60000;
    Smf smf(96);
    Bytes body;
    for (uint8_t key = 60; key < 69; ++key)
        body.insert(body.end(), {0x00, 0x90, key, 100});
    Bytes end = join({delta(0), end_of_track()});
    for (std::size_t n = 0, made = 0; made + body.size() < bytes; ++n) {
        auto extreme = static_cast<uint8_t>(n % 2 ? 0x7F : 0);
        auto channel = static_cast<uint8_t>(n / 2 % 16), key = static_cast<uint8_t>(36 + n / 32 % 48);
        if (kind == Flood::notes)
            body.insert(body.end(), {0x00, static_cast<uint8_t>(0x90 | channel), key, static_cast<uint8_t>(n % 2 ? 0 : 100)});
        else if (body.empty() || body.size() == 36)
            body.insert(body.end(), {0x00, 0xE0, extreme, extreme});
        else
            body.insert(body.end(), {0x00, extreme, extreme});
        if (body.size() >= track_bytes) {
            made += body.size() + end.size() + 8;
            body.insert(body.end(), end.begin(), end.end());
            smf.track_body(body);
            body.clear();
        }
    }
    for (uint8_t key = 60; key < 69; ++key) // so the end rings out briefly, not up to the ring-out limit
        body.insert(body.end(), {0x00, 0x80, key, 0});
    body.insert(body.end(), end.begin(), end.end());
    smf.track_body(body);
    return smf.bytes();
}

struct FloodRender {
    std::string bytes;
    uint64_t high_water;
};

void no_bound() { sound_stream.make_room = nullptr; }

// The song rendered in-process as the player renders it; bounded false:
// the queue grows as it did before it had a bound.
FloodRender render_flood(const Bytes &song, uint8_t device, bool general_midi, bool bounded,
                         const std::string &path) {
    use_render_host(OplCore::nuked);
    harness.settings.general_midi = general_midi;
    if (!bounded)
        harness.before_play = no_bound;
    std::string error;
    EXPECT_TRUE(audio_render_open(path, error, RenderFormat::none, render_rate_hz, harness_sound())) << error;
    run_song(song, device);
    audio_render_close();
    EXPECT_EQ(output_file_close_all(true), "");
    return {read_whole_file(path), sound_stream.queue_high_water};
}

TEST(MemoryBound, AFloodAtOneInstantRendersUnderTheBoundToTheSameSamples) {
    // each song makes events enough to pass the bound more than once
    struct Case {
        const char *name;
        Flood kind;
        uint8_t device; // speaker 2, fm 4
        bool general_midi;
        std::size_t bytes;
    };
    const Case cases[] = {
        {"notes, speaker", Flood::notes, 2, false, 64 * 1024},
        {"notes, FM", Flood::notes, 4, false, 16 * 1024},
        {"notes, FM, --gm", Flood::notes, 4, true, 16 * 1024},
        {"bends, FM, --gm", Flood::bends, 4, true, 16 * 1024},
    };
    std::string folder = write_temp_file("flood", {});
    std::filesystem::remove(folder);
    std::filesystem::create_directory(folder);
    for (const Case &c : cases) {
        Bytes song = flood_song(c.kind, c.bytes);
        FloodRender bounded = render_flood(song, c.device, c.general_midi, true, folder + "/bounded.wav");
        FloodRender unbounded = render_flood(song, c.device, c.general_midi, false, folder + "/unbounded.wav");
        EXPECT_LE(bounded.high_water, sound_queue_bound) << c.name;
        EXPECT_GT(unbounded.high_water, sound_queue_bound) << c.name << ": the song floods the queue";
        EXPECT_GT(bounded.bytes.size(), 44u + 44100 / 10) << c.name;
        EXPECT_TRUE(bounded.bytes == unbounded.bytes) << c.name << ": " << bounded.bytes.size() << " bytes against "
                                                      << unbounded.bytes.size();
    }
}

// A burst at 100 ms with no wait before it: the silence made to make room
// for it is not the quiet end the ring-out waits for.
TEST(MemoryBound, SamplesMadeToMakeRoomLeaveTheRingOutAsItWas) {
    std::string folder = write_temp_file("ring-out", {});
    std::filesystem::remove(folder);
    std::filesystem::create_directory(folder);
    std::string renders[2];
    for (bool bounded : {true, false}) {
        std::string path = folder + (bounded ? "/bounded.wav" : "/unbounded.wav");
        use_render_host(OplCore::none);
        std::string error;
        ASSERT_TRUE(audio_render_open(path, error)) << error;
        if (!bounded)
            no_bound();
        program_clock.due_ms = 100; // as a seek leaves it: no wait has reached the host
        sound_sink(SoundEventKind::speaker_gate, 3, 100);
        for (uint64_t i = 0; i < 2 * sound_queue_bound; ++i)
            sound_sink(SoundEventKind::speaker_divisor, static_cast<uint16_t>(1000 + i % 500), 100);
        sound_sink(SoundEventKind::speaker_gate, 0, 100); // then quiet
        audio_render_ring_out();
        audio_render_close();
        ASSERT_EQ(output_file_close_all(true), "");
        renders[bounded ? 0 : 1] = read_whole_file(path);
    }
    EXPECT_GT(renders[1].size(), 44u + 2 * 44100 * 105 / 1000); // the ring-out waited past the burst
    EXPECT_TRUE(renders[0] == renders[1]) << renders[0].size() << " bytes against " << renders[1].size();
}

// Live, the clock is real: the machine waits while the device takes a
// flood's events, and waits no longer for a device that takes none.
TEST(MemoryBound, LiveFloodWaitsForTheDeviceAndDropsNothing) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    reset_program_state();
    real_clock_start();
    std::string notice;
    ASSERT_TRUE(audio_live_open(notice, {})) << notice;
    auto flood = [](uint64_t count) {
        for (uint64_t i = 0; i < count; ++i)
            sound_sink(SoundEventKind::speaker_divisor, static_cast<uint16_t>(1000 + i % 500), clock_now_ms());
    };
    flood(4 * audio_live_queue_bound);
    EXPECT_LE(sound_stream.queue_high_water, audio_live_queue_bound);

    audio_live_pause(true); // a device that takes nothing
    auto started = std::chrono::steady_clock::now();
    flood(2 * audio_live_queue_bound);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_GE(sound_queue_size(sound_stream.queue), 3 * audio_live_queue_bound / 2);
    audio_live_pause(false);
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (sound_queue_size(sound_stream.queue) != 0 && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(sound_queue_size(sound_stream.queue), 0u); // every event taken, none dropped
    audio_live_close(false);
}

// ASan reserves far more address space than any low limit leaves.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool under_asan = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool under_asan = true;
#else
constexpr bool under_asan = false;
#endif
#else
constexpr bool under_asan = false;
#endif

std::string fresh_folder_with_old_file(const std::string &name) {
    std::string folder = write_temp_file(name, {});
    std::filesystem::remove(folder);
    std::filesystem::create_directory(folder);
    std::FILE *file = std::fopen((folder + "/out.wav").c_str(), "wb");
    if (file != nullptr) {
        std::fputs("old\n", file);
        std::fclose(file);
    }
    return folder;
}

std::vector<std::string> names_in(const std::string &folder) {
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Any allocation of the program that fails, with a render's file open.
TEST(MemoryBoundDeathTest, AFailedAllocationEndsInOneLineWithNoTemporaryFile) {
    if (under_asan)
        GTEST_SKIP() << "the sanitizer's allocator reports the size itself";
    std::string folder = fresh_folder_with_old_file("failed-allocation");
    EXPECT_EXIT(
        {
            std::string error;
            int out = output_file_open(folder + "/out.wav", error);
            output_file_write(out, "new", 3);
            out_of_memory_install();
            out_of_memory_song("song.mid");
            void *volatile block = ::operator new(std::size_t{1} << 50);
            std::exit(block != nullptr ? 0 : 1);
        },
        ::testing::ExitedWithCode(203), "^velkaro: out of memory playing \"song\\.mid\"; its files are not kept\n$");
    EXPECT_EQ(read_whole_file(folder + "/out.wav"), "old\n");
    EXPECT_EQ(names_in(folder), (std::vector<std::string>{"out.wav"}));
}

// 64 MiB of song in 48 MiB of address space: the load runs out with the
// render's temporary file open beside an old file of the target's name.
TEST(MemoryBound, OutOfMemoryEndsInOneLineWithExit203AndNoTemporaryFile) {
    if (under_asan)
        GTEST_SKIP() << "the sanitizer's shadow memory does not fit a low address space limit";
    if (std::system("command -v prlimit >/dev/null") != 0)
        GTEST_SKIP() << "prlimit is missing";
    std::string folder = fresh_folder_with_old_file("oom");
    std::string song = folder + "/big.mid";
    {
        Bytes bytes = flood_song(Flood::notes, 64 * 1024 * 1024 - 64);
        std::FILE *file = std::fopen(song.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
        std::fclose(file);
    }
    std::string target = folder + "/out.wav";
    BinaryRun run = run_binary("--gm -d fm --screen none --render " + target + " " + song,
                               "prlimit --as=" + std::to_string(48 << 20));
    EXPECT_EQ(run.exit_code, 203) << run.err;
    EXPECT_EQ(run.err, "velkaro: out of memory playing \"" + song + "\"; its files are not kept\n");
    EXPECT_EQ(read_whole_file(target), "old\n");
    EXPECT_EQ(names_in(folder), (std::vector<std::string>{"big.mid", "out.wav"}));
}

} // namespace
