// Nothing of one song leaks into the next: in-process, through the run the
// player makes, song 2 of a run renders, logs its ports and leaves its
// screen byte for byte as it does alone, whatever song 1 left behind. And a
// render's final screen is the screen of the song played without sound.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/session.h"
#include "formats/screen_dump.h"
#include "support/program_harness.h"
#include "support/run_binary.h"
#include "support/smf_builder.h"

namespace {

struct Outputs {
    std::string render, ports, screen;
};

std::string fresh_folder(const std::string &name) {
    std::string folder = write_temp_file(name, {});
    std::filesystem::remove(folder);
    std::filesystem::create_directory(folder);
    return folder;
}

// The songs played in one run, as the command line would; what the last
// one left: its render, its port log and its final screen.
Outputs play_run(const std::vector<std::string> &songs, uint8_t device_flags, OplCore core,
                 double gain_db = 0) {
    std::string folder = fresh_folder("run");
    Options options;
    options.gain_db = gain_db;
    options.device_flags = device_flags;
    options.opl_core = core;
    options.screen = ScreenMode::none;
    options.render_path = folder;
    options.port_log_path = folder + "/ports.log";
    for (std::size_t i = 0; i < songs.size(); ++i)
        options.songs.push_back({songs[i], folder + "/" + std::to_string(i) + ".wav"});
    EXPECT_EQ(run_session(options), 0);
    Outputs out{read_whole_file(folder + "/" + std::to_string(songs.size() - 1) + ".wav"),
                read_whole_file(folder + "/ports.log"), screen_dump(ScreenDumpMode::text)};
    std::filesystem::remove_all(folder);
    return out;
}

Bytes body(std::initializer_list<Bytes> events) {
    return join(events);
}

std::string song_of(const std::string &name, const Bytes &events) {
    Smf smf(96);
    smf.track_body(join({events, delta(0), end_of_track()}));
    return write_temp_file(name, smf.bytes());
}

// Song 2: a note with no program change, the drum channel with snare and
// hi-hat (the FM cores' noise), at the default tempo.
Bytes second_song() {
    return body({delta(0), note_on(0, 60, 100), delta(48), program_change(9, 1), delta(0),
                 note_on(9, 38, 100), delta(48), program_change(9, 4), delta(0),
                 note_on(9, 42, 100), delta(96), note_off(0, 60, 0), delta(0), note_off(9, 42, 0),
                 delta(0), note_off(9, 38, 0)});
}

Bytes key_pressure(uint8_t channel, uint8_t note, uint8_t pressure) {
    return raw({static_cast<uint8_t>(0xA0 | channel), note, pressure});
}

TEST(SongIsolation, TheSecondSongOfARunIsAsItIsAlone) {
    struct First {
        const char *name;
        Bytes events;
    };
    const std::vector<First> firsts = {
        {"a program", body({delta(0), program_change(0, 40), delta(0), note_on(0, 60, 90),
                            delta(48), note_off(0, 60, 0)})},
        {"the tempo", body({delta(0), tempo(250000), delta(48), note_on(0, 64, 90), delta(48),
                            note_off(0, 64, 0)})},
        {"held voices",
         body({delta(0), note_on(0, 60, 90), delta(0), note_on(1, 64, 90), delta(0),
               note_on(2, 67, 90), delta(0), note_on(3, 72, 90), delta(0), note_on(4, 76, 90),
               delta(0), note_on(5, 79, 90), delta(0), note_on(6, 84, 90), delta(96)})},
        {"the rhythm shadow",
         body({delta(0), program_change(9, 0), delta(0), note_on(9, 36, 90), delta(0),
               program_change(9, 3), delta(0), note_on(9, 49, 90), delta(96)})},
        {"key pressure", body({delta(0), note_on(0, 62, 90), delta(10), key_pressure(0, 62, 127),
                               delta(10), note_on(1, 50, 90), delta(48)})},
        {"drums with snare and hi-hat",
         body({delta(0), program_change(9, 1), delta(0), note_on(9, 38, 127), delta(24),
               program_change(9, 4), delta(0), note_on(9, 42, 127), delta(200), note_off(9, 42, 0),
               delta(0), note_off(9, 38, 0)})},
    };
    struct Device {
        const char *name;
        uint8_t flags;
        OplCore core;
    };
    const std::vector<Device> devices = {{"speaker", 2, OplCore::nuked},
                                         {"fm nuked", 4, OplCore::nuked},
                                         {"fm mame", 4, OplCore::mame}};
    std::string second = song_of("second.mid", second_song());
    // every song alone first, while nothing has played: a leak cannot reach them
    std::vector<Outputs> alone_runs;
    for (const Device &device : devices)
        alone_runs.push_back(play_run({second}, device.flags, device.core));
    for (std::size_t d = 0; d < devices.size(); ++d) {
        const Device &device = devices[d];
        const Outputs &alone = alone_runs[d];
        ASSERT_GT(alone.render.size(), 44u);
        ASSERT_FALSE(alone.ports.empty());
        for (const First &first : firsts) {
            SCOPED_TRACE(std::string(device.name) + " after " + first.name);
            Outputs after =
                play_run({song_of("first.mid", first.events), second}, device.flags, device.core);
            EXPECT_TRUE(after.render == alone.render) << "the render differs";
            EXPECT_TRUE(after.ports == alone.ports) << "the port log differs";
            EXPECT_EQ(after.screen, alone.screen);
        }
    }
}

// What each song says on stderr is what it says alone: a clipping first song
// does not make the quiet second one report clipping, and the run ends with
// its count.
TEST(SongIsolation, EachSongSaysWhatItSaysAlone) {
    std::string loud = song_of("loud.mid", body({delta(0), note_on(0, 48, 127), delta(0), note_on(1, 55, 127),
                                                 delta(0), note_on(2, 60, 127), delta(0), note_on(3, 64, 127),
                                                 delta(0), note_on(4, 67, 127), delta(0), note_on(5, 72, 127),
                                                 delta(96)}));
    std::string quiet = song_of("quiet.mid", body({delta(0), note_on(0, 60, 8), delta(96), note_off(0, 60, 0)}));
    auto stderr_of = [](const std::vector<std::string> &songs) {
        testing::internal::CaptureStderr();
        play_run(songs, 4, OplCore::nuked, 20);
        return testing::internal::GetCapturedStderr();
    };
    std::string loud_alone = stderr_of({loud}), quiet_alone = stderr_of({quiet});
    ASSERT_NE(loud_alone.find("clipped at full scale"), std::string::npos) << loud_alone;
    ASSERT_EQ(quiet_alone, "");
    EXPECT_EQ(stderr_of({loud, quiet}),
              loud_alone + quiet_alone + "velkaro: 2 songs: 2 written, 0 failed, 0 stopped early\n");
}

// What a render's length pass reads must leave the screen as playing does.
TEST(RenderScreen, ARenderEndsOnTheScreenOfTheSongPlayedWithoutSound) {
    Bytes tempo_song = body({delta(0), meta_text(0x03, "Tempi"), delta(0), tempo(300000), delta(24),
                             note_on(0, 60, 90), delta(24), tempo(900000), delta(24),
                             note_off(0, 60, 0), delta(12), tempo(150000), delta(48),
                             note_on(1, 67, 80), delta(48), note_off(1, 67, 0)});
    std::string tempo_path = song_of("tempi.mid", tempo_song);
    std::string demo = VELKARO_SOURCE_DIR "/examples/demo.mid";
    for (const std::string &song : {tempo_path, demo}) {
        SCOPED_TRACE(song);
        Outputs rendered = play_run({song}, 4, OplCore::nuked);
        // the same song on the virtual clock with no render: as --no-audio plays it
        reset_program_state();
        harness.no_keys = true;
        EXPECT_EQ(run_program(song, 4), 0);
        EXPECT_EQ(rendered.screen, screen_dump(ScreenDumpMode::text));
        EXPECT_NE(rendered.screen.find("Ticks = 96"), std::string::npos);
    }
    // and through the binary, in real time, on the short song
    BinaryRun played = run_binary("--no-audio --screen text -d fm " + tempo_path);
    BinaryRun render =
        run_binary("--screen text -d fm -o " + write_temp_file("tempi.wav", {}) + " " + tempo_path);
    EXPECT_EQ(played.exit_code, 0);
    EXPECT_EQ(render.exit_code, 0);
    EXPECT_EQ(render.out, played.out);
}

} // namespace
