// Renders and captures of looping songs (--gm): the length the file's own
// time gives, the fade over the render's last seconds, and a VGM whose
// header loops it. The fixtures tick 5 ms: 500 ms before the loop, a loop of
// 1000 ms, and (the markers' song) 300 ms after it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "synth/sound_stream.h"
#include "support/run_binary.h"
#include "support/smf_builder.h"
#include "support/vgm_reader.h"
#include "support/wav_reader.h"

namespace {

constexpr int64_t loop_samples = 44100; // 1000 ms at 44,100 Hz
constexpr int64_t intro_samples = 22050;
constexpr int stereo = 2; // --gm plays on an OPL3: its renders have both sides

Bytes controller(uint8_t channel, uint8_t number, uint8_t value) {
    return raw({static_cast<uint8_t>(0xB0 | channel), number, value});
}

// A note before the loop, two notes in it; outro: one more after its end.
std::string song_file(const std::string& name, const Bytes& start, const Bytes& end, bool outro) {
    Smf smf(100);
    Bytes tail = outro ? join({delta(0), end, delta(0), note_on(0, 67, 100), delta(60), note_off(0, 67, 0)})
                       : end.empty() ? Bytes{} : join({delta(0), end});
    smf.track_body(join({delta(0), tempo(500000), delta(0), program_change(0, 0), delta(0), note_on(0, 60, 100),
                         delta(100), note_off(0, 60, 0), delta(0), start, delta(0), note_on(0, 62, 100),
                         delta(100), note_off(0, 62, 0), delta(0), note_on(0, 64, 100), delta(100),
                         note_off(0, 64, 0), tail, delta(0), end_of_track()}));
    return write_temp_file(name, smf.bytes());
}

// Controller 111: the loop ends where the song does.
std::string controller_song() { return song_file("loop-cc111.mid", controller(0, 111, 0), {}, false); }
// Marks, and the song goes on 300 ms after the loop's end.
std::string marker_song() {
    return song_file("loop-markers.mid", meta_text(0x06, "loopStart"), meta_text(0x06, "loopEnd"), true);
}
// Marks, the end mark at the song's last tick: the loop ends with the song.
std::string end_mark_song() {
    return song_file("loop-end-mark.mid", meta_text(0x06, "loopStart"), meta_text(0x06, "loopEnd"), false);
}
// The marks on a conductor track of their own, and on the loop end's tick
// a later track starts the song after the loop: the pass that meets the
// end mark reaches that track before the jump.
std::string later_track_song() {
    Smf smf(100);
    smf.track({delta(0), tempo(500000), delta(100), meta_text(0x06, "loopStart"), delta(200),
               meta_text(0x06, "loopEnd"), delta(60), end_of_track()});
    smf.track({delta(0), program_change(0, 0), delta(0), note_on(0, 60, 100), delta(100), note_off(0, 60, 0),
               delta(0), note_on(0, 62, 100), delta(100), note_off(0, 62, 0), delta(0), note_on(0, 64, 100),
               delta(100), note_off(0, 64, 0), delta(0), end_of_track()});
    smf.track({delta(0), program_change(1, 0), delta(300), note_on(1, 67, 100), delta(60), note_off(1, 67, 0),
               delta(0), end_of_track()});
    return write_temp_file("loop-later-track.mid", smf.bytes());
}
// The markers' song with its marks made plain text: nothing loops.
std::string plain_song() { return song_file("loop-plain.mid", meta_text(0x06, "a"), meta_text(0x06, "b"), true); }

std::vector<int16_t> render(const std::string& song, const std::string& options, const std::string& capture = "") {
    std::string wav = write_temp_file("loop.wav", {});
    std::string capturing = capture.empty() ? "" : " --capture " + capture;
    BinaryRun run = run_binary("--gm -d fm --screen none " + options + capturing + " -o " + wav + " " + song);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.err, "");
    WavSamples file = read_wav_file(wav);
    EXPECT_EQ(file.channels, stereo);
    return file.samples;
}

// A render's length in frames, as the capture counts its samples.
uint64_t frames(const std::vector<int16_t>& samples) { return samples.size() / stereo; }

int64_t length(const std::string& song, const std::string& options) {
    return static_cast<int64_t>(frames(render(song, options)));
}

struct Capture {
    std::vector<int16_t> wav;
    VgmFile vgm;
};

Capture render_and_capture(const std::string& song, const std::string& options) {
    std::string vgm = write_temp_file("loop.vgm", {});
    Capture capture;
    capture.wav = render(song, options, vgm);
    capture.vgm = read_vgm(read_whole_file(vgm));
    EXPECT_EQ(capture.vgm.unknown, "");
    EXPECT_TRUE(capture.vgm.ended);
    EXPECT_EQ(capture.vgm.samples, capture.vgm.total_samples);
    return capture;
}

// Each more pass of the loop is the loop's length in samples, however the
// loop's end is marked; a render plays the loop twice when no count is
// named. A loop that ends with the song is cut there (no ring-out); one
// the song goes on from rings out as the same song without marks does.
TEST(LoopRender, EachPassAddsTheLoopsLength) {
    int64_t plain = length(plain_song(), "");
    for (const std::string& song : {controller_song(), end_mark_song(), marker_song()}) {
        SCOPED_TRACE(song);
        int64_t once = length(song, "--loop 1 --fade 0");
        ASSERT_GT(once, 0);
        EXPECT_EQ(length(song, "--loop 2 --fade 0"), once + loop_samples);
        EXPECT_EQ(length(song, "--loop 3 --fade 0"), once + 2 * loop_samples);
        EXPECT_EQ(length(song, "--fade 0"), once + loop_samples) << "a render plays the loop twice";
        if (song == marker_song())
            EXPECT_EQ(once, plain) << "the same ring-out";
        else
            EXPECT_LT(once, plain - 300 * 44) << "cut at the loop's end, 300 ms before the plain song's outro ends";
    }
    EXPECT_EQ(length(end_mark_song(), "--fade 0"), length(controller_song(), "--fade 0"))
        << "an end mark at the song's end cuts as the loop without one";
}

// A loop that ends with the song: the render ends where the program's last
// writes are (the song's end), with nothing ringing on. (A capture of a
// named count holds every write.)
TEST(LoopRender, ALoopEndingWithTheSongIsCutAtItsEnd) {
    for (const std::string& song : {controller_song(), end_mark_song()})
        for (const char* options : {"--loop 1", "--loop 2 --fade 0"}) {
            SCOPED_TRACE(song + " " + options);
            Capture run = render_and_capture(song, options);
            ASSERT_FALSE(run.vgm.writes.empty());
            EXPECT_EQ(frames(run.wav), run.vgm.writes.back().at_samples);
        }
}

// --loop N: the song ends on its own after its passes, so it does not fade,
// whatever --fade says.
TEST(LoopRender, ANamedCountDoesNotFade) {
    for (const std::string& song : {controller_song(), end_mark_song(), marker_song()}) {
        SCOPED_TRACE(song);
        std::vector<int16_t> clean = render(song, "--loop 2 --fade 0");
        ASSERT_GT(clean.size(), 0u);
        EXPECT_TRUE(render(song, "--loop 2 --fade 1") == clean);
        EXPECT_TRUE(render(song, "--loop 2") == clean) << "the default fade";
    }
}

// The fade, with no count named: the same samples as without it until its
// last second, then never louder, from full level down to silent.
TEST(LoopRender, TheFadeRampsTheLastSecondsDown) {
    std::vector<int16_t> clean = render(controller_song(), "--fade 0");
    std::vector<int16_t> faded = render(controller_song(), "--fade 1");
    ASSERT_EQ(faded.size(), clean.size());
    ASSERT_GT(clean.size(), stereo * 44100u);
    std::size_t fade_from = clean.size() - stereo * 44100;
    EXPECT_TRUE(std::equal(clean.begin(), clean.begin() + static_cast<long>(fade_from), faded.begin()));
    int louder = 0, sounding = 0;
    for (std::size_t i = fade_from; i < clean.size(); ++i) {
        louder += std::abs(faded[i]) > std::abs(clean[i]) ? 1 : 0;
        sounding += clean[i] != 0 ? 1 : 0;
    }
    EXPECT_EQ(louder, 0);
    EXPECT_GT(sounding, stereo * 22050) << "the fade has sound to ramp";
    EXPECT_EQ(faded[fade_from], clean[fade_from]);
    std::size_t halfway = fade_from + stereo * 22050;
    EXPECT_NEAR(faded[halfway], clean[halfway] / 2.0, 1.0);
    EXPECT_LE(std::abs(faded.back()), 1);
}

// A fade longer than the render (8 s over 2.6 s) ramps what there is, from
// full level at its first sample, not from the level 8 s before the end.
TEST(LoopRender, AFadeLongerThanTheRenderStartsAtFullLevel) {
    std::vector<int16_t> clean = render(controller_song(), "--fade 0");
    std::vector<int16_t> faded = render(controller_song(), "--fade 8");
    ASSERT_EQ(faded.size(), clean.size());
    ASSERT_LT(frames(clean), 8u * 44100);
    auto first_loud = std::find_if(clean.begin(), clean.end(), [](int16_t s) { return std::abs(s) > 300; });
    ASSERT_NE(first_loud, clean.end());
    auto n = static_cast<double>(frames(clean));
    for (auto i : {static_cast<std::size_t>(first_loud - clean.begin()), clean.size() / 2, clean.size() * 3 / 4}) {
        SCOPED_TRACE(i);
        auto frame = static_cast<double>(i / stereo); // both sides of a frame ramp alike
        EXPECT_NEAR(faded[i], clean[i] * (n - frame) / n, 1.0);
    }
    EXPECT_LE(std::abs(faded.back()), 1);
}

// A loop that would go on (no count named) is captured as the part before
// it and one pass of it, however the render ends: the header's loop offset
// (from 1Ch) lands on the first write at the loop's start, the loop lasts
// its 1000 ms, the body ends where it first ended, and the loop section
// sounds the loop's two notes and nothing of the song after it. Played
// once through, the loop ending with the song is the render of --loop 1.
TEST(LoopCapture, ALoopThatWouldGoOnHoldsOnePassAndItsLoopPoint) {
    std::vector<int16_t> once = render(controller_song(), "--loop 1 --fade 0");
    for (const std::string& song : {controller_song(), marker_song(), later_track_song()})
        for (const char* options : {"", "--fade 0", "--fade 2"}) {
            SCOPED_TRACE(song + " " + options);
            VgmFile vgm = render_and_capture(song, options).vgm;
            uint64_t total = vgm.total_samples;
            ASSERT_NE(vgm.loop_at, 0u);
            EXPECT_EQ(vgm.loop_samples, static_cast<uint64_t>(loop_samples));
            auto first_in_loop = std::find_if(vgm.writes.begin(), vgm.writes.end(),
                                              [&](const VgmWrite& w) { return w.at_byte >= vgm.loop_at; });
            ASSERT_NE(first_in_loop, vgm.writes.end());
            EXPECT_EQ(first_in_loop->at_byte, vgm.loop_at) << "the offset is a write's own";
            EXPECT_EQ(first_in_loop->at_samples, total - vgm.loop_samples);
            auto first_at_start = std::find_if(vgm.writes.begin(), vgm.writes.end(),
                                               [&](const VgmWrite& w) { return w.at_samples >= total - vgm.loop_samples; });
            EXPECT_EQ(first_in_loop, first_at_start) << "no write of the loop's start is left before it";
            std::vector<VgmWrite> notes = vgm_key_ons(vgm.writes);
            ASSERT_EQ(notes.size(), 3u) << "the note before the loop, the loop's two, none of the outro's";
            EXPECT_LT(notes[0].at_byte, vgm.loop_at);
            EXPECT_EQ(notes[1].at_samples, notes[0].at_samples + intro_samples);
            EXPECT_EQ(notes[2].at_samples, notes[1].at_samples + loop_samples / 2);
            EXPECT_EQ(total, notes[1].at_samples + loop_samples) << "the body ends at the loop's end";
            if (song == controller_song()) {
                EXPECT_TRUE(vgm_replay(vgm.writes, total, gm_fm_level, stereo) == once);
            }
        }
}

// --loop N: the capture holds what played, every pass and the song after
// them, and no loop point: replayed, it is the render. The song after the
// loop sounds once, after the last pass, on whichever track it starts.
TEST(LoopCapture, ANamedCountIsCapturedAsItPlayedWithNoLoopPoint) {
    for (const std::string& song : {controller_song(), end_mark_song(), marker_song(), later_track_song()})
        for (int passes : {1, 2}) {
            SCOPED_TRACE(song + " --loop " + std::to_string(passes));
            Capture run = render_and_capture(song, "--loop " + std::to_string(passes));
            EXPECT_EQ(run.vgm.loop_at, 0u);
            EXPECT_EQ(run.vgm.loop_samples, 0u);
            ASSERT_GT(run.wav.size(), 0u);
            // a cut render ends at the song's end; the capture runs the render's look-ahead on past it
            EXPECT_GE(run.vgm.total_samples, frames(run.wav));
            EXPECT_LE(run.vgm.total_samples, frames(run.wav) + 64);
            EXPECT_TRUE(vgm_replay(run.vgm.writes, frames(run.wav), gm_fm_level, stereo) == run.wav);
            std::vector<VgmWrite> notes = vgm_key_ons(run.vgm.writes);
            bool outro = song == marker_song() || song == later_track_song();
            ASSERT_EQ(notes.size(), static_cast<std::size_t>(1 + 2 * passes + (outro ? 1 : 0)));
            if (outro) {
                EXPECT_EQ(notes.back().at_samples,
                          notes[0].at_samples + intro_samples + static_cast<uint64_t>(passes * loop_samples))
                    << "the outro's note at the end, once, after the last pass";
            }
        }
}

// The capture's writes with the loop section played once more, as a VGM
// player plays it: up to the loop's second end.
std::vector<VgmWrite> played_twice(const VgmFile& vgm) {
    std::vector<VgmWrite> writes = vgm.writes;
    for (const VgmWrite& w : vgm.writes)
        if (w.at_byte >= vgm.loop_at)
            writes.push_back({w.at_byte, w.at_samples + vgm.loop_samples, w.reg, w.value});
    return writes;
}

std::vector<VgmWrite> writes_at(const std::vector<VgmWrite>& writes, uint64_t samples) {
    std::vector<VgmWrite> at;
    std::copy_if(writes.begin(), writes.end(), std::back_inserter(at),
                 [&](const VgmWrite& w) { return w.at_samples == samples; });
    return at;
}

std::vector<uint64_t> key_on_samples(const std::vector<VgmWrite>& writes, uint64_t before) {
    std::vector<uint64_t> at;
    for (const VgmWrite& w : vgm_key_ons(writes))
        if (w.at_samples < before)
            at.push_back(w.at_samples);
    return at;
}

// What plays at a seam is what the looping capture holds. Two passes as
// they played (--loop 2) begin their seam with the writes that end the
// capture's loop section (the end tick's before the mark, the releases),
// then the loop's start again, and start their notes when the capture's
// loop section played twice does: the song after the loop starts at no
// seam, though later tracks are due on the end mark's tick. The render of
// the loop that goes on (unfaded) is that capture replayed, to the second
// end. (The writes of the passes themselves need not be the same: the
// driver leaves out what its voices already hold.)
TEST(LoopCapture, TheRendersSeamIsTheCapturesLoopSection) {
    for (const std::string& song : {marker_song(), later_track_song(), controller_song()}) {
        SCOPED_TRACE(song);
        Capture looping = render_and_capture(song, "--fade 0");
        ASSERT_NE(looping.vgm.loop_at, 0u);
        uint64_t seam = looping.vgm.total_samples, second_end = seam + looping.vgm.loop_samples;
        std::vector<VgmWrite> twice = played_twice(looping.vgm);
        Capture as_played = render_and_capture(song, "--loop 2");
        std::vector<VgmWrite> section_end = writes_at(looping.vgm.writes, seam);
        std::vector<VgmWrite> at_seam = writes_at(as_played.vgm.writes, seam);
        ASSERT_FALSE(section_end.empty()) << "the releases at least";
        ASSERT_GE(at_seam.size(), section_end.size());
        for (std::size_t n = 0; n < section_end.size(); ++n) {
            SCOPED_TRACE(n);
            EXPECT_EQ(at_seam[n].reg, section_end[n].reg);
            EXPECT_EQ(at_seam[n].value, section_end[n].value);
        }
        EXPECT_EQ(key_on_samples(as_played.vgm.writes, second_end), key_on_samples(twice, second_end));
        ASSERT_GE(frames(looping.wav), second_end);
        std::vector<int16_t> heard(looping.wav.begin(), looping.wav.begin() + static_cast<long>(stereo * second_end));
        EXPECT_TRUE(vgm_replay(twice, second_end, gm_fm_level, stereo) == heard);
    }
}

// Without --gm the marks are nothing: no loop in the header.
TEST(LoopCapture, AsWrittenThereIsNoLoop) {
    std::string vgm = write_temp_file("plain.vgm", {}), wav = write_temp_file("plain.wav", {});
    BinaryRun run = run_binary("-d fm --screen none -o " + wav + " --capture " + vgm + " " + controller_song());
    ASSERT_EQ(run.exit_code, 0) << run.err;
    VgmFile file = read_vgm(read_whole_file(vgm));
    EXPECT_EQ(file.unknown, "");
    EXPECT_EQ(file.loop_at, 0u);
    EXPECT_EQ(file.loop_samples, 0u);
}

} // namespace
