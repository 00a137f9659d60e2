// Renders and captures of looping songs (--gm): the length the file's own
// time gives, the fade over the render's last seconds, and a VGM whose
// header loops it. The fixtures tick 5 ms: 500 ms before the loop, a loop of
// 1000 ms, and (the markers' song) 300 ms after it.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "synth/opl_synth.h"
#include "synth/sound_stream.h"
#include "support/run_binary.h"
#include "support/smf_builder.h"

namespace {

constexpr int64_t loop_samples = 44100; // 1000 ms at 44,100 Hz

Bytes controller(uint8_t channel, uint8_t number, uint8_t value) {
    return raw({static_cast<uint8_t>(0xB0 | channel), number, value});
}

// A chord before the loop, two notes in it; the markers' song adds one after.
std::string song_file(const std::string& name, const Bytes& start, const Bytes& end, bool outro) {
    Smf smf(100);
    Bytes tail = outro ? join({delta(0), end, delta(0), note_on(0, 67, 100), delta(60), note_off(0, 67, 0)})
                       : Bytes{};
    smf.track_body(join({delta(0), tempo(500000), delta(0), program_change(0, 0), delta(0), note_on(0, 60, 100),
                         delta(100), note_off(0, 60, 0), delta(0), start, delta(0), note_on(0, 62, 100),
                         delta(100), note_off(0, 62, 0), delta(0), note_on(0, 64, 100), delta(100),
                         note_off(0, 64, 0), tail, delta(0), end_of_track()}));
    return write_temp_file(name, smf.bytes());
}

std::string controller_song() { return song_file("loop-cc111.mid", controller(0, 111, 0), {}, false); }
std::string marker_song() {
    return song_file("loop-markers.mid", meta_text(0x06, "loopStart"), meta_text(0x06, "loopEnd"), true);
}
// The markers' song with its marks made plain text: nothing loops.
std::string plain_song() { return song_file("loop-plain.mid", meta_text(0x06, "a"), meta_text(0x06, "b"), true); }

std::vector<int16_t> read_wav(const std::string& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr)
        return {};
    std::vector<int16_t> samples(static_cast<std::size_t>(info.frames));
    sf_read_short(file, samples.data(), info.frames);
    sf_close(file);
    return samples;
}

std::vector<int16_t> render(const std::string& song, const std::string& options, const std::string& capture = "") {
    std::string wav = write_temp_file("loop.wav", {});
    std::string capturing = capture.empty() ? "" : " --capture " + capture;
    BinaryRun run = run_binary("--gm -d fm --screen none " + options + capturing + " -o " + wav + " " + song);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.err, "");
    return read_wav(wav);
}

int64_t length(const std::string& song, const std::string& options) {
    return static_cast<int64_t>(render(song, options).size());
}

// Each more pass of the loop is the loop's length in samples; a song whose
// loop ends with it is cut there (no ring-out), one that goes on rings out
// as the same song without marks does.
TEST(LoopRender, EachPassAddsTheLoopsLength) {
    for (const std::string& song : {controller_song(), marker_song()}) {
        SCOPED_TRACE(song);
        int64_t once = length(song, "--loop 1 --fade 0");
        ASSERT_GT(once, 0);
        EXPECT_EQ(length(song, "--loop 2 --fade 0"), once + loop_samples);
        EXPECT_EQ(length(song, "--loop 3 --fade 0"), once + 2 * loop_samples);
        EXPECT_EQ(length(song, "--fade 0"), once + loop_samples) << "a render plays the loop twice";
        int64_t faded = length(song, "--loop 3 --fade 2");
        EXPECT_EQ(faded, length(song, "--loop 2 --fade 2") + loop_samples) << "the fade is inside the length";
        if (song == controller_song())
            EXPECT_EQ(faded, once + 2 * loop_samples);
        else
            EXPECT_LT(faded, once + 2 * loop_samples) << "a fade ends at the song's end: no ring-out";
    }
    int64_t plain = length(plain_song(), "");
    EXPECT_EQ(length(marker_song(), "--loop 1 --fade 0"), plain) << "the same ring-out";
    int64_t cut = length(controller_song(), "--loop 1 --fade 0");
    EXPECT_LT(cut, plain - 300 * 44) << "cut at the loop's end, 300 ms before the plain song's outro ends";
}

// The fade: the same samples as without it until its last seconds, then
// never louder, and silent at the very end.
TEST(LoopRender, TheFadeRampsTheLastSecondsDown) {
    std::vector<int16_t> clean = render(controller_song(), "--loop 3 --fade 0");
    std::vector<int16_t> faded = render(controller_song(), "--loop 3 --fade 1");
    ASSERT_EQ(faded.size(), clean.size());
    ASSERT_GT(clean.size(), 44100u);
    std::size_t fade_from = clean.size() - 44100;
    EXPECT_TRUE(std::equal(clean.begin(), clean.begin() + static_cast<long>(fade_from), faded.begin()));
    int louder = 0, sounding = 0;
    for (std::size_t i = fade_from; i < clean.size(); ++i) {
        louder += std::abs(faded[i]) > std::abs(clean[i]) ? 1 : 0;
        sounding += clean[i] != 0 ? 1 : 0;
    }
    EXPECT_EQ(louder, 0);
    EXPECT_GT(sounding, 22050) << "the fade has sound to ramp";
    std::size_t halfway = fade_from + 22050;
    EXPECT_NEAR(faded[halfway], clean[halfway] / 2.0, 1.0);
    EXPECT_LE(std::abs(faded.back()), 1);
}

uint32_t u32_at(const std::string& file, std::size_t at) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = value << 8 | static_cast<uint8_t>(file.at(at + static_cast<std::size_t>(i)));
    return value;
}

struct Write {
    std::size_t at_byte;
    uint64_t at_samples;
    uint8_t reg, value;
};

// The body's register writes with where each starts, and its waits.
struct Body {
    std::vector<Write> writes;
    uint64_t samples = 0;
};

Body read_body(const std::string& file) {
    Body body;
    auto byte = [&file](std::size_t i) { return static_cast<uint8_t>(file.at(i)); };
    for (std::size_t at = 0x34 + u32_at(file, 0x34); at < file.size();) {
        uint8_t command = byte(at);
        if (command == 0x5A) {
            body.writes.push_back({at, body.samples, byte(at + 1), byte(at + 2)});
            at += 3;
        } else if (command == 0x61) {
            body.samples += static_cast<uint64_t>(byte(at + 1) | byte(at + 2) << 8);
            at += 3;
        } else if (command == 0x62 || command == 0x63) {
            body.samples += command == 0x62 ? 735 : 882;
            ++at;
        } else if (command >= 0x70 && command <= 0x7F) {
            body.samples += command - 0x6Fu;
            ++at;
        } else {
            break; // 66h, the end
        }
    }
    return body;
}

// The writes played into the chip core at their waits, as 16 bits, at the
// chip's level in General MIDI's balance.
std::vector<int16_t> replay(const std::vector<Write>& writes, uint64_t total) {
    OplSynth synth;
    opl_synth_open(synth, OplCore::nuked, 44100);
    std::vector<float> mix(total, 0.0f);
    uint64_t done = 0;
    auto run_to = [&](uint64_t until) {
        for (; done < until; done += std::min<uint64_t>(until - done, 4096))
            opl_synth_mix(synth, mix.data() + done, static_cast<uint32_t>(std::min<uint64_t>(until - done, 4096)));
    };
    for (const Write& write : writes) {
        run_to(write.at_samples);
        opl_synth_write(synth, write.reg, write.value);
    }
    run_to(total);
    opl_synth_close(synth);
    std::vector<int16_t> out;
    for (float value : mix)
        out.push_back(
            static_cast<int16_t>(std::lrint(std::clamp(value * gm_fm_level * 32767.0f, -32768.0f, 32767.0f))));
    return out;
}

// A capture holds the part before the loop and one pass of it, however
// often the render plays it; the header's loop offset (from 1Ch) lands on
// the first write at the loop's start, and the loop lasts its 1000 ms. Played
// once through, it is the render of --loop 1 --fade 0.
TEST(LoopCapture, TheHeaderLoopsOnePassOfTheLoop) {
    std::vector<int16_t> once = render(controller_song(), "--loop 1 --fade 0");
    for (const char* options : {"--loop 1 --fade 0", "--loop 3 --fade 2"}) {
        SCOPED_TRACE(options);
        std::string vgm = write_temp_file("loop.vgm", {});
        render(controller_song(), options, vgm);
        std::string file = read_whole_file(vgm);
        ASSERT_GT(file.size(), 0x80u);
        Body body = read_body(file);
        uint64_t total = u32_at(file, 0x18), looped = u32_at(file, 0x20);
        EXPECT_EQ(total, once.size());
        EXPECT_EQ(body.samples, total);
        EXPECT_EQ(looped, static_cast<uint64_t>(loop_samples));
        std::size_t loop_at = 0x1C + u32_at(file, 0x1C);
        auto first_in_loop = std::find_if(body.writes.begin(), body.writes.end(),
                                          [&](const Write& w) { return w.at_byte >= loop_at; });
        ASSERT_NE(first_in_loop, body.writes.end());
        EXPECT_EQ(first_in_loop->at_byte, loop_at) << "the offset is a write's own";
        EXPECT_EQ(first_in_loop->at_samples, total - looped);
        auto first_at_start = std::find_if(body.writes.begin(), body.writes.end(),
                                           [&](const Write& w) { return w.at_samples >= total - looped; });
        EXPECT_EQ(first_in_loop, first_at_start) << "no write of the loop's start is left before it";
        EXPECT_TRUE(replay(body.writes, total) == once);
    }
}

// Without --gm the marks are nothing: no loop in the header.
TEST(LoopCapture, AsWrittenThereIsNoLoop) {
    std::string vgm = write_temp_file("plain.vgm", {}), wav = write_temp_file("plain.wav", {});
    BinaryRun run = run_binary("-d fm --screen none --loop 3 -o " + wav + " --capture " + vgm + " " + controller_song());
    ASSERT_EQ(run.exit_code, 0) << run.err;
    std::string file = read_whole_file(vgm);
    ASSERT_GT(file.size(), 0x80u);
    EXPECT_EQ(u32_at(file, 0x1C), 0u);
    EXPECT_EQ(u32_at(file, 0x20), 0u);
}

} // namespace
