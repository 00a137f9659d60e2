// Hostile song files, one small file per class of damage: the outcome
// (exit code, the one stderr line), and that nothing from the file reaches
// the terminal as a control byte. In-process through the harness, and
// through the binary where the stderr line or the exit code is the point.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

#include "frontends/render/audio_render.h"
#include "synth/speaker_synth.h"
#include "frontends/posix/output_file.h"
#include "formats/screen_dump.h"
#include "machine/program/decoder.h"
#include "machine/program/playback.h"
#include "machine/program/song_length.h"
#include "machine/song/song.h"
#include "support/program_harness.h"
#include "support/run_binary.h"
#include "support/smf_builder.h"

namespace {

// The state is reset after each test as well as before it, so a damaged song does not stay loaded
// for whatever runs next in the same process.
class HostileTest : public ::testing::Test {
protected:
    void SetUp() override { reset_program_state(); }
    void TearDown() override { reset_program_state(); }
};

// MIDI files store their numbers with the high byte first; anything above 16 bits is dropped by
// the casts.
Bytes be16(uint32_t value) { return {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)}; }
Bytes be32(uint32_t value) { return join({be16(value >> 16), be16(value & 0xFFFF)}); }

// The length is only what the header claims: the body written is always the six bytes of format 1,
// track count and division. A claim of 65,535 therefore describes a file that ends too early.
Bytes header(uint16_t tracks, uint16_t division = 96, uint32_t length = 6) {
    Bytes body = join({be16(1), be16(tracks), be16(division)});
    return join({raw({'M', 'T', 'h', 'd'}), be32(length), body});
}

// A track chunk whose length field says `length`, whatever the body is.
Bytes track_with_length(uint32_t length, const Bytes& body) {
    // The claimed length is written as given and not checked against the body, so a case can claim
    // two gigabytes and still be a file of a few bytes.
    return join({raw({'M', 'T', 'r', 'k'}), be32(length), body});
}

Bytes one_track(const Bytes& body, uint16_t division = 96) {
    Smf smf(division);
    smf.track_body(body);
    return smf.bytes();
}

Bytes notes_body() {
    // The note lasts 24 ticks, a quarter of a beat at the usual division of 96: 125 ms at 120
    // beats a minute.
    return join({delta(0), note_on(0, 60, 100), delta(24), note_off(0, 60, 0), delta(0), end_of_track()});
}

Bytes text_event(uint8_t type, const Bytes& text) { return meta(type, text); }

// Every byte a hostile text could use against a terminal.
Bytes control_text() {
    // Sequences that clear the screen and set a window title, the single-byte form of ESC [, and
    // DEL come first, then each value below 20h. The zero in the middle would end a C string
    // early.
    Bytes text = {0x1B, '[', '2', 'J', 0x07, 0x0D, 0x1B, ']', '0', ';', 'x', 0x07, 0x08, 0x0A, 0x00, 0x9B, 0x7F};
    for (uint8_t byte = 0; byte < 0x20; ++byte)
        text.push_back(byte);
    return text;
}

// Five and more bytes of variable-length number, every place one is read.
Bytes long_vlq(int bytes) {
    // Each FFh carries seven bits and says that more follow; the closing 7Fh ends the number. Five
    // bytes make 35 bits, already more than a 32-bit value holds. The count must be at least 1.
    Bytes vlq(static_cast<std::size_t>(bytes - 1), 0xFF);
    vlq.push_back(0x7F);
    return vlq;
}

// A body of exactly 65,535 bytes: delta, FF 01, the length 65,529 in three
// bytes, then the text.
Bytes body_of_65535() {
    // The parts add up as 1 + 2 + 3 + 65,529 = 65,535. The length bytes 83h FFh 79h read as 3 *
    // 16,384 + 127 * 128 + 121 = 65,529.
    Bytes body = join({delta(0), raw({0xFF, 0x01}), raw({0x83, 0xFF, 0x79}), Bytes(65529, 'a')});
    return body;
}

Bytes many_tracks(int count) {
    Smf smf(96);
    for (int n = 0; n < count; ++n)
        smf.track({delta(static_cast<uint32_t>(n)), note_on(static_cast<uint8_t>(n % 16), 40 + n % 40, 90),
                   delta(8), note_off(static_cast<uint8_t>(n % 16), 40 + n % 40, 0), delta(0), end_of_track()});
    return smf.bytes();
}

int32_t song_track_delta(int index) { return song.tracks[index].track_delta; }

// A case has a reason or a notice, or neither. A reason goes with exit code 1 and names the file;
// a notice belongs to a song that played, with exit code 0.
struct HostileCase {
    std::string name;
    Bytes song;
    int exit_code;
    std::string reason; // the stderr reason after "velkaro: song.mid: "; empty: no line
    // A song that plays may still have one line to say: where it stopped
    // early (not when unknown events are skipped), or tracks it could not show.
    std::string notice = "";
    bool notice_when_skipping = false;
};

const std::string play_on = "; add --gm to play it as General MIDI, or --skip-unknown to pass such events";

std::vector<HostileCase> hostile_cases() {
    // A sound song from which cases take everything behind the first four bytes, so that only the
    // tag is wrong.
    Bytes good = one_track(notes_body());
    Bytes text_65529 = body_of_65535();
    // Several cases stand in pairs on both sides of a limit. A header claiming 65,535 bytes is
    // only truncated, while 65,536 makes it damaged. A track may have 65,535 bytes, and one byte
    // more is too large, whether or not the file really holds them. In the case without a running
    // status the first byte, 3Ch, is reported as the type of a meta event.
    return {
        {"empty file", {}, 1, "empty file"},
        {"header tag in lower case", join({raw({'m', 't', 'h', 'd'}), Bytes(good.begin() + 4, good.end())}), 1,
         "not a MIDI file"},
        {"header tag of another format", join({raw({'R', 'I', 'F', 'F'}), Bytes(good.begin() + 4, good.end())}), 1,
         "not a MIDI file"},
        {"track tag in lower case", join({header(1), raw({'m', 't', 'r', 'k'}), be32(4), end_of_track()}), 1,
         "bad track chunk"},
        {"track tag MTRK", join({header(1), raw({'M', 'T', 'R', 'K'}), be32(4), end_of_track()}), 1,
         "bad track chunk"},
        {"header length 65,535, file short", join({header(1, 96, 65535)}), 1, "truncated"},
        {"header length 65,536", join({header(1, 96, 65536)}), 1, "damaged header"},
        {"header length over 2^31", join({header(1, 96, 0x80000006u)}), 1, "damaged header"},
        {"track length 65,535, body short", join({header(1), track_with_length(65535, notes_body())}), 1,
         "truncated"},
        {"track length 65,536", join({header(1), track_with_length(65536, notes_body())}), 1,
         "too large (track 1 has 65,536 bytes; a track holds at most 65,535)"},
        {"track length over 2^31", join({header(1), track_with_length(0x80000000u, notes_body())}), 1,
         "too large (track 1 has 2,147,483,648 bytes; a track holds at most 65,535)"},
        {"third track too large", join({header(3), track_with_length(4, join({delta(0), end_of_track()})),
                                        track_with_length(4, join({delta(0), end_of_track()})),
                                        track_with_length(70589, notes_body())}),
         1, "too large (track 3 has 70,589 bytes; a track holds at most 65,535)"},
        {"track body of exactly 65,535 bytes", join({header(1), track_with_length(65535, text_65529)}), 0, ""},
        {"track count 0", header(0), 0, ""},
        {"track count 65,535 with one chunk", join({header(65535), track_with_length(4, end_of_track())}), 1,
         "truncated"},
        {"division 0", one_track(notes_body(), 0), 1, "damaged header"},
        {"division 8000h", one_track(notes_body(), 0x8000), 0, ""},
        {"division FFFFh", one_track(notes_body(), 0xFFFF), 0, ""},
        {"first delta of 5 bytes", one_track(join({long_vlq(5), note_on(0, 60, 100), end_of_track()})), 0, ""},
        {"first delta of 9 bytes", one_track(join({long_vlq(9), note_on(0, 60, 100), end_of_track()})), 0, ""},
        {"later delta of 5 bytes", one_track(join({delta(0), note_on(0, 60, 100), long_vlq(5), end_of_track()})), 0,
         ""},
        {"delta never ending", one_track(Bytes(40, 0x80)), 0, ""},
        {"meta length of 5 bytes", one_track(join({delta(0), raw({0xFF, 0x01}), long_vlq(5), raw({'a'})})), 0, ""},
        {"meta length of 6 bytes, unknown type", one_track(join({delta(0), raw({0xFF, 0x60}), long_vlq(6)})), 0, "",
         "stopped at an unknown meta event (60h) in track 1" + play_on},
        {"system exclusive length of 5 bytes", one_track(join({delta(0), raw({0xF0}), long_vlq(5), raw({0xF7})})), 0,
         "", "stopped at a system-exclusive message (F0h) in track 1" + play_on},
        {"end of track length of 5 bytes", one_track(join({delta(0), raw({0xFF, 0x2F}), long_vlq(5)})), 0, ""},
        {"running status before any status", one_track(join({delta(0), raw({0x3C, 0x64}), delta(0), end_of_track()})),
         0, "", "stopped at an unknown meta event (3Ch) in track 1" + play_on},
        {"meta length beyond the body", one_track(join({delta(0), raw({0xFF, 0x01, 0x7F, 'a', 'b', 'c'})})), 0, ""},
        {"tempo length beyond the body", one_track(join({delta(0), raw({0xFF, 0x51, 0x03, 0x07})})), 0, ""},
        {"text of 256 bytes", one_track(join({delta(0), text_event(0x01, Bytes(256, 'x')), delta(0), end_of_track()})),
         0, ""},
        {"text of control and escape bytes",
         one_track(join({delta(0), text_event(0x03, control_text()), delta(0), text_event(0x06, control_text()),
                         delta(0), end_of_track()})),
         0, ""},
        {"tempo 0", one_track(join({delta(0), tempo(0), notes_body()})), 0, ""},
        {"tempo FFFFFFh", one_track(join({delta(0), tempo(0xFFFFFF), notes_body()})), 0, ""},
        {"note, velocity and program of 128-255",
         one_track(join({delta(0), raw({0xC0, 0xFF}), delta(0), raw({0x90, 0x80, 0xFF}), delta(1),
                         raw({0x99, 0xFF, 0x80}), delta(1), raw({0xA0, 0xC8, 0xFF}), delta(1),
                         raw({0x80, 0xFF, 0xFF}), delta(0), raw({0xC9, 0x80}), delta(0), end_of_track()})),
         0, ""},
        {"27 tracks", many_tracks(27), 0, "",
         "1 track (27) played without a monitor row; the screen has rows for 26", true},
        {"200 tracks", many_tracks(200), 0, "",
         "174 tracks (27 to 200) played without a monitor row; the screen has rows for 26", true},
    };
}

// What the screen would print: only glyphs and line ends, never ESC or
// another control byte.
void expect_no_control_bytes(const std::string& dump, const std::string& context) {
    for (std::size_t n = 0; n < dump.size(); ++n) {
        // The byte is compared unsigned: where char is signed, values from 80h up would be
        // negative and count as control bytes.
        auto byte = static_cast<unsigned char>(dump[n]);
        if ((byte < 0x20 && byte != '\n') || byte == 0x7F) {
            // The first hit is reported with its place and ends the check, so one bad text does
            // not fill the log.
            ADD_FAILURE() << context << ": control byte " << int(byte) << " at " << n;
            return;
        }
    }
}

TEST_F(HostileTest, EachClassHasItsOutcomeOnBothDevicesAndBothWaysOfUnknownEvents) {
    for (const HostileCase& c : hostile_cases()) {
        // The two bits of the variant give the four combinations: even is the speaker and odd the
        // FM chip, and from 2 on unknown events are skipped.
        for (int variant = 0; variant < 4; ++variant) {
            uint8_t device = variant % 2 == 0 ? 2 : 4;
            bool skip_unknown = variant >= 2;
            SCOPED_TRACE(c.name + (device == 2 ? " (speaker" : " (FM") + (skip_unknown ? ", skipping)" : ")"));
            reset_program_state();
            harness.settings.skip_unknown = skip_unknown;
            int code = run_song_bytes(c.song.data(), c.song.size(), device);
            EXPECT_EQ(code, c.exit_code);
            std::vector<std::string> lines = diagnostics_lines();
            // A notice about stopping at an unknown event goes away when such events are skipped.
            // The one about tracks without a monitor row has nothing to do with them and stays.
            bool notice = !c.notice.empty() && (!skip_unknown || c.notice_when_skipping);
            if (notice)
                EXPECT_EQ(lines, std::vector<std::string>{"velkaro: " + c.notice});
            else if (c.reason.empty())
                EXPECT_TRUE(lines.empty()) << lines.front();
            else
                EXPECT_EQ(lines, std::vector<std::string>{"velkaro: song.mid: " + c.reason});
            // The screen is checked for refused songs as well, not only for those that played.
            expect_no_control_bytes(screen_dump(ScreenDumpMode::text), c.name);
        }
    }
}

// Every cut of a one-track song. As written each is refused as truncated.
// With --gm a cut past the first byte of the track's body plays what the
// file holds (its events up to the cut on the screen) and ends with one
// notice naming where the file stopped, exit 0 (the song's time reaches
// the note's end only when the cut lies past its delta); a cut before it has
// nothing to play and is refused as truncated.
TEST_F(HostileTest, EveryTruncationPointIsRefusedAsWrittenAndPlayedUpToItWithGeneralMidi) {
    const Bytes body = join({delta(0), meta_text(0x03, "Lead"), notes_body()});
    const Bytes whole = one_track(body);
    // What is in front of the body, the file's header and the chunk's tag and length, is 14 + 8 =
    // 22 bytes. The body has 20, so the whole file is 42 bytes long.
    const std::size_t body_start = whole.size() - body.size();
    const std::size_t note_on_end = body_start + 8 + 4; // the name's event, delta 0 and the note on
    for (bool general_midi : {false, true}) {
        // The cuts start at 1, because a file of no bytes is a case of its own with another
        // reason. The full length is left for the end of the test.
        for (std::size_t cut = 1; cut < whole.size(); ++cut) {
            SCOPED_TRACE((general_midi ? "--gm, cut at " : "cut at ") + std::to_string(cut));
            reset_program_state();
            harness.settings.general_midi = general_midi;
            int code = run_song_bytes(whole.data(), cut);
            // A cut exactly at the body's start leaves no byte of the track, so it still counts as
            // having nothing to play.
            if (!general_midi || cut <= body_start) {
                EXPECT_EQ(code, 1);
                EXPECT_EQ(diagnostics_lines(), std::vector<std::string>{"velkaro: song.mid: truncated"});
                continue;
            }
            EXPECT_EQ(code, 0);
            // The notice counts in two ways: the cut's place in the file and the bytes left of the
            // track. A cut at byte 30 is 8 of the track's 20 bytes.
            EXPECT_EQ(diagnostics_lines(),
                      std::vector<std::string>{"velkaro: song.mid: truncated at byte " + std::to_string(cut) +
                                               ", in track 1 of 1 (" + std::to_string(cut - body_start) + " of its " +
                                               std::to_string(body.size()) + " bytes); played what the file holds"});
            // The note on ends at byte 34. The delta behind it is a single byte, so from a cut at
            // 35 on the wait is known and passes in full, even if the note off is missing.
            EXPECT_EQ(playback.elapsed_ms, cut > note_on_end ? 125 : 0) << "24 ticks at 120 a minute";
            EXPECT_NE(screen_dump(ScreenDumpMode::text).find("Done."), std::string::npos);
        }
    }
    reset_program_state();
    // The same bytes uncut must play without a notice, which shows that the notices above come
    // from the cut alone.
    EXPECT_EQ(run_song_bytes(whole.data(), whole.size()), 0);
    EXPECT_TRUE(diagnostics_lines().empty());
}

TEST_F(HostileTest, ADeltaThatWrapsNegativeFinishesItsTrackAtLoadAsLater) {
    // five bytes: 8 << 28 wraps the 32 bits to the sign bit
    Bytes wraps = {0x88, 0x80, 0x80, 0x80, 0x00};
    Bytes song = one_track(join({wraps, note_on(0, 60, 100), delta(0), end_of_track()}));
    // Loading reads only the first delta of the track, so the result can be looked at before
    // anything is played.
    ASSERT_TRUE(load_song_memory(song.data(), song.size()));
    EXPECT_EQ(song_track_delta(0), track_finished);
    Bytes later = one_track(join({delta(0), note_on(0, 60, 100), wraps, end_of_track()}));
    // The song loaded above is cleared away first; the second one wraps at a later delta, which is
    // met only while playing, and must end the track rather than wait.
    reset_program_state();
    EXPECT_EQ(run_song_bytes(later.data(), later.size()), 0);
}

TEST_F(HostileTest, LongTextIsCutOnItsRowAndManyTracksStayOnTheScreen) {
    // The text's length, 65,000, is far above the 255 characters a line may show and still fits in
    // a track.
    Bytes song = one_track(join({delta(0), text_event(0x01, Bytes(65000, 'x')), delta(0), end_of_track()}));
    EXPECT_EQ(run_song_bytes(song.data(), song.size()), 0);
    std::string dump = screen_dump(ScreenDumpMode::text);
    EXPECT_EQ(dump.find(std::string(256, 'x')), std::string::npos); // 255 at most
    EXPECT_LE(std::count(dump.begin(), dump.end(), '\n'), 50);
}

// ---- through the binary -------------------------------------------------

// The environment goes before the binary: it can name another audio driver.
BinaryRun run(const std::string& environment, const std::string& arguments, const std::string& input = "/dev/null") {
    // The order of the arguments differs here: the environment comes first in this helper and
    // second in run_binary().
    return run_binary(arguments, environment, input);
}

TEST(HostileCli, ScreenTextCarriesNoControlByteFromTheFile) {
    for (const HostileCase& c : hostile_cases()) {
        // Songs that are refused have no screen to check here, and those above 4,096 bytes, such
        // as the one with a full track, are left to the test that runs inside the process.
        if (c.exit_code != 0 || c.song.size() > 4096)
            continue;
        SCOPED_TRACE(c.name);
        std::string path = write_temp_file("hostile.mid", c.song);
        BinaryRun played = run("SDL_AUDIODRIVER=dummy", "--render " + write_temp_file("h.wav", {}) + " --screen text " + path);
        EXPECT_EQ(played.exit_code, 0) << played.err;
        // The whole of stderr is compared, so an extra line would fail as well as a missing one.
        EXPECT_EQ(played.err, c.notice.empty() ? "" : "velkaro: " + c.notice + "\n");
        expect_no_control_bytes(played.out, c.name);
    }
}

TEST(HostileCli, ALoadFailurePrintsOnlyItsLine) {
    // Ten of the header's 14 bytes are kept, so the load fails before any track is reached.
    Bytes one = header(1);
    std::string cut = write_temp_file("cut.mid", Bytes(one.begin(), one.begin() + 10));
    // no audio device: its notice must not come before (or with) the failure
    for (std::string environment : {"SDL_AUDIODRIVER=dummy", "SDL_AUDIODRIVER=no-such-driver"}) {
        SCOPED_TRACE(environment);
        BinaryRun failed = run(environment, cut);
        EXPECT_EQ(failed.exit_code, 1);
        EXPECT_EQ(failed.err, "velkaro: " + cut + ": truncated\n");
    }
    // the notice still comes when the song is good
    std::string good = write_temp_file("good.mid", one_track(notes_body()));
    // With a song that plays, a driver that does not exist costs one line on stderr and not the
    // exit code.
    BinaryRun played = run("SDL_AUDIODRIVER=no-such-driver", good);
    EXPECT_EQ(played.exit_code, 0);
    EXPECT_EQ(std::count(played.err.begin(), played.err.end(), '\n'), 1) << played.err;
}

// The player's whole way with a cut song, from a file and from a pipe: as
// written refused (exit 1), with --gm rendered up to the cut with one
// line on stderr, exit 0.
TEST(HostileCli, ACutSongIsRenderedUpToItsCutWithGeneralMidi) {
    // The body is 24 bytes and the cut takes the last 5, so the line speaks of 19 of its 24 bytes.
    const Bytes body = join({notes_body(), notes_body()});
    const Bytes whole = one_track(body);
    const Bytes cut(whole.begin(), whole.end() - 5);
    const std::string path = write_temp_file("cut.mid", cut);
    const std::string wav = write_temp_file("cut.wav", {});
    const std::string told = ": truncated at byte " + std::to_string(cut.size()) + ", in track 1 of 1 (" +
                             std::to_string(body.size() - 5) + " of its " + std::to_string(body.size()) +
                             " bytes); played what the file holds\n";
    struct Case {
        std::string arguments, input, name;
    };
    // The same bytes come in by path and through stdin, where "-" is the argument and the messages
    // say <stdin> in place of a file name.
    for (const Case& c : std::vector<Case>{{path, "/dev/null", path}, {"-", path, "<stdin>"}}) {
        SCOPED_TRACE(c.name);
        BinaryRun refused = run("SDL_AUDIODRIVER=dummy", "--screen none -o " + wav + " " + c.arguments, c.input);
        EXPECT_EQ(refused.exit_code, 1);
        EXPECT_EQ(refused.err, "velkaro: " + c.name + ": truncated\n");
        // The file is removed between the runs, so the size checked at the end can only come from
        // the second one.
        std::filesystem::remove(wav);
        BinaryRun played = run("SDL_AUDIODRIVER=dummy", "--gm --screen none -o " + wav + " " + c.arguments, c.input);
        EXPECT_EQ(played.exit_code, 0);
        EXPECT_EQ(played.err, "velkaro: " + c.name + told);
        // A plain WAV header takes 44 bytes; anything above that is sound.
        EXPECT_GT(read_whole_file(wav).size(), 44u) << "no sound rendered";
    }
}

TEST(HostileCli, EachOpenFailureNamesItsCause) {
    std::filesystem::path dir = std::filesystem::path(write_temp_file("probe", {})).parent_path();
    std::filesystem::path loop = dir / "loop.mid";
    // A link left by an earlier run has to go first, as creating one over it would throw. Removing
    // a link does not follow it, so the loop does no harm here.
    std::filesystem::remove(loop);
    std::filesystem::create_symlink(loop, loop);
    // Common file systems allow 255 bytes for one name, so 300 is refused before the question
    // whether the file exists.
    std::string long_name = (dir / std::string(300, 'n')).string();
    struct Case {
        std::string path;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {loop.string(), "too many levels of symbolic links"},
        {long_name, "file name too long"},
        {(dir / "absent.mid").string(), "not found"},
        {dir.string(), "is a directory"},
    };
    for (const Case& c : cases) {
        BinaryRun failed = run("SDL_AUDIODRIVER=dummy", c.path);
        EXPECT_EQ(failed.exit_code, 1) << c.reason;
        EXPECT_EQ(failed.err, "velkaro: " + c.path + ": " + c.reason + "\n");
    }
    // a directory on stdin opens, but every read of it fails
    BinaryRun directory_input = run("SDL_AUDIODRIVER=dummy", "--screen text", dir.string());
    EXPECT_EQ(directory_input.exit_code, 1);
    EXPECT_EQ(directory_input.err, "velkaro: <stdin>: read error (Is a directory)\n");
}

// ---- long renders -------------------------------------------------------

TEST(RenderLength, AWavThatWouldPass4GiBIsWrittenAsRf64) {
    constexpr uint64_t hour_ms = 3'600'000;
    struct Case {
        std::string path;
        uint64_t length_ms;
        RenderFormat format;
        uint16_t channels = 1;
    };
    // The size field of a WAV file has 32 bits, so the limit is 4,294,967,296 bytes. The mono
    // cases lie on both sides of it at 13 hours and at 13 hours 33 minutes; in stereo 6 hours 47
    // minutes hold as much as 13 hours 34 in mono. Only WAV changes to RF64, whatever the case of
    // its extension; FLAC and Ogg stay as they are.
    const std::vector<Case> cases = {
        {"a.wav", 60'000, RenderFormat::wav},
        {"a.wav", 13 * hour_ms, RenderFormat::wav},
        {"a.wav", 13 * hour_ms + 33 * 60'000, RenderFormat::rf64}, // 4,295,000,000+ bytes
        {"a.WAV", 20 * hour_ms, RenderFormat::rf64},
        {"a.wav", UINT64_MAX / 1000, RenderFormat::rf64}, // no sample count wraps
        {"a.flac", 20 * hour_ms, RenderFormat::flac},
        {"a.ogg", 20 * hour_ms, RenderFormat::ogg},
        // a stereo frame is twice the bytes: half the length fits
        {"a.wav", 6 * hour_ms, RenderFormat::wav, 2},
        {"a.wav", 6 * hour_ms + 47 * 60'000, RenderFormat::rf64, 2},
        {"a.flac", 20 * hour_ms, RenderFormat::flac, 2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(render_format_for_length(c.path, c.length_ms, render_rate_hz, c.channels), c.format)
            << c.path << " " << c.length_ms << " " << c.channels;
}

TEST_F(HostileTest, ASongOfTwentyHoursChoosesRf64BeforeAnySample) {
    // 120,000 ticks of 600 ms: twenty hours of delays
    Bytes song = one_track(join({delta(0), note_on(0, 60, 100), delta(120000), note_off(0, 60, 0), delta(0), end_of_track()}), 1);
    ASSERT_TRUE(load_song_memory(song.data(), song.size()));
    // The local variable named song hides the loaded one, hence the leading colons.
    int64_t length_ms = song_length_ms(::song, {});
    EXPECT_EQ(length_ms, 72'000'000);
    std::string path = write_temp_file("long.wav", {});
    std::string error;
    ASSERT_TRUE(audio_render_open(path, error)) << error;
    // The renderer is told that a length will follow, and then given it, before any sample is
    // written: the choice between WAV and RF64 has to be made from the expected length.
    audio_render_await_length();
    audio_render_set_total_ms(static_cast<uint64_t>(length_ms));
    audio_render_close(); // nothing played: only the look-ahead of the last events is written
    EXPECT_EQ(output_file_close_all(true), "");
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    // The file is RF64 although it holds hardly any sound, which shows that the format came from
    // the length announced and not from the amount written.
    EXPECT_EQ(info.format, SF_FORMAT_RF64 | SF_FORMAT_PCM_16);
    EXPECT_EQ(info.frames, speaker_blep_half);
    sf_close(file);
}

// ---- no leaks -----------------------------------------------------------

std::size_t entries_in(const char* directory) {
    // The count includes the entries "." and ".." and, for the list of open files, the descriptor
    // used to read it. That is the same each time, so only differences between two counts mean
    // anything. A directory that cannot be opened counts as 0.
    std::size_t count = 0;
    if (DIR* dir = opendir(directory)) {
        while (readdir(dir) != nullptr)
            ++count;
        closedir(dir);
    }
    return count;
}

TEST_F(HostileTest, AFailedLoadThenAGoodOneLeavesFilesAndThreadsAsTheyWere) {
    Bytes two_tracks = header(2);
    std::string cut = write_temp_file("cut.mid", Bytes(two_tracks.begin(), two_tracks.begin() + 12));
    std::string good = write_temp_file("good.mid", one_track(notes_body()));
    // The counts are taken after the temporary files are written, so making them does not show up
    // as a difference.
    std::size_t files = entries_in("/proc/self/fd"), threads = entries_in("/proc/self/task");
    EXPECT_EQ(run_program(cut), 1);
    reset_program_state();
    EXPECT_EQ(run_program(good), 0);
    // What the good run still holds is let go before the second count; without this step it could
    // be mistaken for a leak.
    reset_program_state();
    EXPECT_EQ(entries_in("/proc/self/fd"), files);
    EXPECT_EQ(entries_in("/proc/self/task"), threads);
}

} // namespace
