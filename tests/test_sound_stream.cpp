// The sound stream around the synth: the event ring, the rendered file
// (format, length, determinism, errors) and the live device.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "frontends/posix/real_clock.h"
#include "machine/pc/clock.h"
#include "frontends/posix/output_file.h"
#include "frontends/terminal/audio_live.h"
#include "frontends/render/audio_render.h"
#include "machine/pc/pit_speaker.h"
#include "machine/pc/port_bus.h"
#include "synth/sound_queue.h"
#include "synth/sound_stream.h"
#include "machine/drivers/speaker.h"
#include "support/program_harness.h"
#include "support/signal.h"

namespace {

// Pops up to `count` events, checking each continues the sequence.
uint64_t pop_in_order(SoundQueue &queue, uint64_t count, uint64_t &next, uint64_t &wrong) {
    // Running out of events ends the loop early, so a count of UINT64_MAX means "drain the queue".
    // The caller keeps next and wrong between calls, which lets one sequence be checked over many
    // partial pops.
    uint64_t popped = 0;
    for (; popped < count; ++popped) {
        const SoundEvent *event = sound_queue_front(queue);
        if (event == nullptr)
            break;
        // An event adds at most 1 to wrong. The value holds only the low 16 bits of the number:
        // event 65537 must carry value 1 but time_samples 65537, so the stamp tells apart events
        // whose values have wrapped.
        wrong += event->time_samples != next || event->value != static_cast<uint16_t>(next);
        ++next;
        // The event's fields are read before this pop; the pointer is not used after it.
        sound_queue_pop(queue);
    }
    return popped;
}

// The number is stored whole as the time and cut to 16 bits as the value, the two forms
// pop_in_order compares.
void push_numbered(SoundQueue &queue, uint64_t i) {
    sound_queue_push(queue, {i, SoundEventKind::opl_write, static_cast<uint16_t>(i)});
}

// Pushes and pops in rounds, so block boundaries fall everywhere; once
// drained, the next push hands the read blocks back.
TEST(SoundQueue, KeepsEveryEventInOrderAcrossBlocks) {
    constexpr uint64_t block = sound_block_events;
    struct Case {
        const char *name;
        uint64_t pushes, pops, rounds; // per round
    };
    // Counts are given in block sizes so that the edges stay at the edges if the block size
    // changes. When the consumer falls behind, each round leaves 2 blocks unread, 8 after the 4
    // rounds; one at a time still crosses block borders because it runs for 3 blocks' worth of
    // rounds.
    const Case cases[] = {
        {"one block exactly", block, block, 1},
        {"one past a block", block + 1, block + 1, 1},
        {"many blocks, then drained", 7 * block / 2, 7 * block / 2, 3},
        {"consumer close behind", 1000, 1000, 50},
        {"consumer falls behind", 3 * block, block, 4},
        {"one at a time", 1, 1, 3 * block},
    };
    for (const Case &c : cases) {
        // The one queue outlives the loop body, so each case resets it first and releases it last,
        // and its numbering restarts at 0.
        static SoundQueue queue;
        sound_queue_reset(queue);
        uint64_t pushed = 0, next = 0, wrong = 0;
        for (uint64_t round = 0; round < c.rounds; ++round) {
            for (uint64_t i = 0; i < c.pushes; ++i)
                push_numbered(queue, pushed++);
            pop_in_order(queue, c.pops, next, wrong);
        }
        // next counts the events popped so far, so pushed - next is what must still be waiting: 0
        // where pushes equal pops, 8 blocks where the consumer falls behind.
        EXPECT_EQ(sound_queue_size(queue), pushed - next) << c.name;
        pop_in_order(queue, UINT64_MAX, next, wrong);
        push_numbered(queue, pushed++);
        // However long the chain grew in the rounds above, one push after a full drain must bring
        // it down to two blocks at most.
        EXPECT_LE(queue.blocks, 2u) << c.name;
        EXPECT_EQ(pop_in_order(queue, UINT64_MAX, next, wrong), 1u) << c.name;
        EXPECT_EQ(next, pushed) << c.name;
        EXPECT_EQ(wrong, 0u) << c.name;
        EXPECT_EQ(sound_queue_front(queue), nullptr) << c.name;
        sound_queue_release(queue);
    }
}

// Producer and consumer on two threads; the producer never waits, so the
// chain grows and shrinks while the consumer follows.
TEST(SoundQueue, PassesEveryEventAcrossThreadsInOrder) {
    // Static storage lets the producer's lambda use the queue without capturing it; count needs no
    // capture either, being a constant.
    static SoundQueue queue;
    sound_queue_reset(queue);
    constexpr uint64_t count = 200'000;
    std::thread producer([] {
        for (uint64_t i = 0; i < count; ++i)
            push_numbered(queue, i);
    });
    uint64_t next = 0, wrong = 0;
    // Only pop_in_order moves next, so the loop ends after exactly count pops. An empty queue
    // gives 0, and the thread then yields to let the producer run instead of spinning.
    while (next < count)
        if (pop_in_order(queue, count, next, wrong) == 0)
            std::this_thread::yield();
    // The join comes before the last look at the queue and its release, so no push can still be
    // running then.
    producer.join();
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(sound_queue_front(queue), nullptr);
    sound_queue_release(queue);
}

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened reads as an empty
// string.
std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// True for a directory as well as for a file, since only the success of stat counts.
bool exists(const std::string &path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0;
}

class RenderFile : public ::testing::Test {
  protected:
    std::string dir;

    void SetUp() override {
        // mkdtemp writes the chosen name over the six X's, so this must be a writable array and
        // not a pointer to a literal.
        char name[] = "/tmp/velkaro_render_XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = name;
        use_render_host(OplCore::none);
    }

    // This runs even after a failed ASSERT, so it closes whatever the test left open before the
    // directory is deleted.
    void TearDown() override {
        audio_render_close();
        output_file_close_all(false);
        std::system(("rm -rf '" + dir + "'").c_str());
    }

    // A fresh speaker on the virtual clock, rendering to path.
    static void start_render(const std::string &path, uint8_t channels = 1) {
        use_render_host(OplCore::none);
        std::string error;
        SoundSettings sound;
        sound.channels = channels;
        ASSERT_TRUE(audio_render_open(path, error, RenderFormat::none, render_rate_hz, sound)) << error;
        speaker_reset();
    }

    // A short song: two notes, the second held to the end at 1234 ms.
    void render_song(const std::string &path, uint8_t channels = 1) {
        start_render(path, channels);
        delay_ms(10);
        speaker_note_on(0, 60, 100);
        delay_ms(500);
        speaker_note_on(0, 67, 100);
        delay_ms(724);
        audio_render_close();
        EXPECT_EQ(output_file_close_all(true), "");
    }
};

TEST_F(RenderFile, WavHoldsTheSongAndWhatItsLastEventsShape) {
    std::string path = dir + "/song.wav";
    render_song(path);
    SF_INFO info{};
    SNDFILE *file = sf_open(path.c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    sf_close(file);
    EXPECT_EQ(info.samplerate, 44100);
    EXPECT_EQ(info.channels, 1);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    // The song gives 1234 * 44100 / 1000 = 54419 whole frames. The speaker_blep_half frames on top
    // hold the tail of an edge that falls at the very end.
    EXPECT_EQ(info.frames, 1234 * 44100 / 1000 + speaker_blep_half);
}

// The end rings out while it sounds: a held tone for the longest ring-out,
// a released one until it has been quiet long enough.
TEST_F(RenderFile, RingOutFollowsTheSoundUpToItsLimit) {
    struct Case {
        const char *what;
        bool held;
        uint64_t min_ms, max_ms; // of the ring-out
    };
    const Case cases[] = {
        {"held tone", true, render_ring_out_ms, render_ring_out_ms + 1},
        {"released tone", false, render_quiet_ms, render_quiet_ms + render_ring_out_step_ms + 1},
    };
    for (uint8_t channels : {1, 2}) // a stereo frame is quiet when both its sides are
        for (const Case &c : cases) {
            SCOPED_TRACE(int{channels});
            std::string path = dir + "/ring.wav";
            start_render(path, channels);
            speaker_note_on(0, 60, 100);
            delay_ms(500);
            if (!c.held)
                speaker_note_off(0, 60, 0);
            audio_render_ring_out();
            uint64_t ring_ms = clock_now_ms() - 500;
            EXPECT_GE(ring_ms, c.min_ms) << c.what;
            EXPECT_LE(ring_ms, c.max_ms) << c.what;
            speaker_silence();
            audio_render_close();
            EXPECT_EQ(output_file_close_all(true), "");
            std::vector<float> samples = read_sound_side(path, channels - 1);
            EXPECT_EQ(samples.size(), clock_now_ms() * 44100 / 1000 + speaker_blep_half) << c.what;
            if (!c.held) {
                size_t quiet_from = samples.size() - 44100 * render_quiet_ms / 1000;
                EXPECT_LE(peak(samples, quiet_from, samples.size()) * 32768, render_quiet_level) << c.what;
            }
        }
}

TEST_F(RenderFile, SameSongGivesTheSameBytes) {
    render_song(dir + "/a.wav");
    render_song(dir + "/b.wav");
    std::string a = read_file(dir + "/a.wav"), b = read_file(dir + "/b.wav");
    // Two empty or missing files would also be equal. 54419 frames of 2 bytes make about 108,800
    // bytes, so 100,000 proves that both songs were written.
    EXPECT_GT(a.size(), 100'000u);
    // Compared as a bool, so a failure does not print two binary files.
    EXPECT_TRUE(a == b);
}

TEST_F(RenderFile, FlacAndOggByExtension) {
    struct Case {
        const char *name;
        int major;
    };
    // The upper-case names show that the extension's case does not matter.
    const Case cases[] = {
        {"song.flac", SF_FORMAT_FLAC}, {"SONG.OGG", SF_FORMAT_OGG}, {"x.WAV", SF_FORMAT_WAV}};
    for (const Case &c : cases) {
        std::string path = dir + "/" + c.name;
        render_song(path);
        SF_INFO info{};
        SNDFILE *file = sf_open(path.c_str(), SFM_READ, &info);
        ASSERT_NE(file, nullptr) << c.name << ": " << sf_strerror(nullptr);
        sf_close(file);
        // libsndfile's format joins container and sample encoding; the mask leaves the container,
        // the part the extension chooses.
        EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, c.major) << c.name;
        EXPECT_EQ(info.samplerate, 44100) << c.name;
        EXPECT_EQ(info.channels, 1) << c.name;
    }
}

// A stereo render (as General MIDI's on an OPL3 is) of the speaker: two
// channels in each format, the same length, and the speaker's samples on
// both sides, each side the mono render's (FLAC is lossless).
TEST_F(RenderFile, AStereoRenderHasTheSpeakerOnBothSides) {
    render_song(dir + "/mono.wav");
    const std::vector<float> mono = read_sound_file(dir + "/mono.wav");
    ASSERT_GT(peak(mono, 0, mono.size()), 0.1);
    for (const char *name : {"stereo.wav", "stereo.flac", "stereo.ogg"}) {
        SCOPED_TRACE(name);
        std::string path = dir + "/" + name;
        render_song(path, 2);
        SF_INFO info{};
        SNDFILE *file = sf_open(path.c_str(), SFM_READ, &info);
        ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
        sf_close(file);
        EXPECT_EQ(info.channels, 2);
        if (std::string(name).find("ogg") != std::string::npos)
            continue; // lossy: its length and samples are the codec's
        EXPECT_EQ(info.frames, static_cast<sf_count_t>(mono.size()));
        EXPECT_TRUE(read_sound_side(path, 0) == mono);
        EXPECT_TRUE(read_sound_side(path, 1) == mono);
    }
}

TEST_F(RenderFile, PathsThatCannotBeWrittenAreRefused) {
    struct Case {
        std::string path;
        std::string in_error;
    };
    // The directory has an accepted extension, so its case gets past the extension check and fails
    // for being a directory.
    mkdir((dir + "/folder.wav").c_str(), 0755);
    // The first four fail on the name alone: an unlisted extension, none at all, .wav that is not
    // last, and "wav" without its dot. The other two have good names and fail at the file system.
    const std::vector<Case> cases = {
        {dir + "/song.mp3", ".wav, .flac, .ogg"},
        {dir + "/song", ".wav, .flac, .ogg"},
        {dir + "/song.wav.piece", ".wav, .flac, .ogg"},
        {dir + "/wav", ".wav, .flac, .ogg"},
        {dir + "/missing/song.wav", "No such file or directory"},
        {dir + "/folder.wav", "is a directory"},
    };
    for (const Case &c : cases) {
        std::string error;
        EXPECT_FALSE(audio_render_open(c.path, error)) << c.path;
        // The message must give the reason and the path on a single line, and a refused open must
        // leave the stream off.
        EXPECT_NE(error.find(c.in_error), std::string::npos) << error;
        EXPECT_NE(error.find(c.path), std::string::npos) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
        EXPECT_EQ(sound_stream.mode, SoundMode::off);
    }
    // The refusal comes before anything is created on disk.
    EXPECT_FALSE(exists(dir + "/song.mp3"));
    EXPECT_FALSE(exists(dir + "/song"));
}

// The file system stops taking data midway: the half-written file goes and
// the old file of that name stays.
TEST_F(RenderFile, WriteFailureRemovesTheFileAndSaysSo) {
    std::string path = dir + "/big.wav";
    // The temporary stream closes at the end of this statement, so "old" is on disk before the
    // size limit applies.
    std::ofstream(path) << "old";
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    // 3 s of 16-bit mono at 44100 Hz is 264,600 bytes, about four times this limit of 65,536, so
    // the writes fail partway through the song.
    small.rlim_cur = 64 * 1024;
    // Going over the limit raises SIGXFSZ, which by default kills the process. Ignored, it turns
    // into an ordinary write error that the renderer can report.
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string error;
    // The result is only kept here and asserted after the limit and the signal handler are
    // restored; an early return would leave both in force for later tests.
    bool opened = audio_render_open(path, error);
    speaker_note_on(0, 60, 100);
    for (int i = 0; i < 30; ++i)
        delay_ms(100);
    audio_render_close();
    std::string failure = output_file_close_all(true);
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    ASSERT_TRUE(opened) << error;
    EXPECT_NE(failure.find(path), std::string::npos) << failure;
    EXPECT_EQ(read_file(path), "old");
}

// Register writes of several blocks between two waits: none is lost, and
// the clock's next advance applies them all.
// A render applies a burst as it comes (the machine waits for the sound
// side): the queue stays within its bound and no event is lost.
TEST_F(RenderFile, BurstPastTheQueuesBoundIsKept) {
    std::string path = dir + "/burst.wav";
    std::string error;
    ASSERT_TRUE(audio_render_open(path, error)) << error;
    speaker_reset();
    delay_ms(10);
    for (uint32_t i = 0; i < sound_block_events; ++i)
        speaker_note_on(0, static_cast<uint16_t>(40 + i % 30), 100);
    speaker_note_on(0, 33, 100); // the one left sounding: 880 Hz
    EXPECT_GT(sound_stream.queue_high_water, sound_block_events);
    EXPECT_LE(sound_stream.queue_high_water, sound_queue_bound);
    delay_ms(300);
    EXPECT_EQ(sound_queue_size(sound_stream.queue), 0u);
    audio_render_close();
    ASSERT_EQ(output_file_close_all(true), "");
    std::vector<float> x = read_sound_file(path);
    ASSERT_GT(x.size(), 44100 * 310 / 1000);
    int rising = 0;
    for (size_t i = 44100 * 110 / 1000; i < 44100 * 310 / 1000; ++i)
        rising += x[i - 1] < 0 && x[i] >= 0;
    EXPECT_NEAR(rising, 880 * 0.2, 2);
}

// The live time base without a device: the test plays the audio thread,
// pulling buffers at chosen monotonic times.
class LiveTimeBase : public ::testing::Test {
  protected:
    // At this rate 1 ms is exactly 48 samples, so expected stamps come out whole. The latency is
    // in samples too: 300 are 6.25 ms.
    static constexpr uint32_t rate = 48000;
    static constexpr uint64_t latency = 300;
    static constexpr int64_t start_ns = 5'000'000'000;
    std::vector<int16_t> out;

    void SetUp() override {
        sound_stream_start(SoundMode::live, rate, latency, {});
        // The start is well away from 0, so mixing up monotonic time and program time would show.
        // pull counts from the same start.
        sound_stream.program_start_ns = start_ns;
    }
    void TearDown() override { sound_stream_stop(); }

    // Value 3 sets both gate bits, and 1193181 / 2712 is about 440 Hz. Both events share one due
    // time and rely on the queue keeping their order.
    void tone_at(uint64_t due_ms) {
        sound_sink(SoundEventKind::speaker_gate, 3, due_ms);
        sound_sink(SoundEventKind::speaker_divisor, 2712, due_ms);
    }
    void silence_at(uint64_t due_ms) { sound_sink(SoundEventKind::speaker_gate, 0, due_ms); }
    // Buffers of 256 samples, the first one pulled at wall time from_ms.
    void pull(uint64_t from_ms, uint32_t buffers) {
        int16_t buffer[256];
        for (uint32_t i = 0; i < buffers; ++i) {
            // Each buffer's time is worked out from its index, so rounding does not add up: 256
            // samples last 5.33 ms, and buffer 3 is pulled exactly 16 ms after the first.
            int64_t now = start_ns + static_cast<int64_t>(from_ms) * 1'000'000 +
                          static_cast<int64_t>(i) * 256 * 1'000'000'000 / rate;
            // The stream is told the time before it fills the buffer, since that time decides
            // which samples are due.
            sound_stream_sync(now);
            sound_stream_generate(buffer, 256);
            out.insert(out.end(), buffer, buffer + 256);
        }
    }
    // Returns an index into out, not a program time. If nothing is loud enough it returns
    // out.size().
    size_t onset(size_t from) const {
        for (size_t i = from; i < out.size(); ++i)
            if (std::abs(out[i]) > 3000)
                return i;
        return out.size();
    }
};

TEST_F(LiveTimeBase, EventSoundsOneLatencyAfterItsDueTime) {
    tone_at(1000);
    pull(500, 200); // output sample 0 is program time 500 ms
    // The tone is due 500 ms after the first pull: 500 * 48 + 300 = sample 24300.
    EXPECT_NEAR(static_cast<double>(onset(0)), 500.0 * rate / 1000 + latency, 1.0);
}

TEST_F(LiveTimeBase, StoppedProcessPicksUpAtTheProgramClock) {
    tone_at(100);
    // 40 buffers are 10240 samples, about 213 ms. The silence queued next is stamped 200 * 48 +
    // 300 = 9900, so it is already overdue at the next pull.
    pull(0, 40);
    silence_at(200);
    // stopped for ten seconds: the player resumes at 10.2 s, the device too
    tone_at(10'200);
    size_t resumed = out.size();
    pull(10'200, 40);
    // The tone must start within 600 samples, 12.5 ms, of the resume. A stream that played out the
    // gap would first give ten seconds of silence.
    EXPECT_LT(onset(resumed) - resumed, 2 * latency);
}

// Nothing pulls while the player writes far more than one block: the player
// runs on to the end of its clock, every event keeps its stamp, and the
// late pull delivers every write to the chip.
TEST_F(LiveTimeBase, DeviceThatStopsPullingLosesNothing) {
    constexpr uint32_t count = 3 * sound_block_events + 100;
    constexpr uint32_t per_ms = 64;
    // 64 writes share each millisecond, and the low byte counts up so that a write can be
    // recognised.
    for (uint32_t i = 0; i < count; ++i)
        sound_sink(SoundEventKind::opl_write, static_cast<uint16_t>(0xA0'00 | (i & 0xFF)), i / per_ms);
    EXPECT_EQ(sound_queue_size(sound_stream.queue), count);
    uint32_t wrong = 0, seen = 0;
    for (const SoundEvent *event = sound_queue_front(sound_stream.queue); event != nullptr && seen < 10;
         event = sound_queue_front(sound_stream.queue), ++seen) {
        // The ten events looked at all fall in millisecond 0, so each stamp is just the latency,
        // 300.
        uint64_t stamp = seen / per_ms * rate / 1000 + latency;
        wrong += event->value != (0xA0'00 | seen) || event->time_samples != stamp;
        sound_queue_pop(sound_stream.queue);
    }
    EXPECT_EQ(wrong, 0u);
    // Pulls ten milliseconds past the last write, since that write sounds 6.25 ms after its own
    // time.
    pull(0, (count / per_ms + 10) * rate / 1000 / 256);
    EXPECT_EQ(sound_queue_size(sound_stream.queue), 0u);
    // The events popped by hand above never reach the chip, so they are taken off the count.
    EXPECT_EQ(sound_stream.opl.writes, count - seen);
}

TEST_F(LiveTimeBase, EveryEventIsStampedOneLatencyAfterItsClockTime) {
    for (uint64_t ms : {0u, 1u, 7u, 1000u, 123'456u})
        sound_sink(SoundEventKind::speaker_gate, 3, ms);
    std::vector<uint64_t> stamps;
    while (const SoundEvent *event = sound_queue_front(sound_stream.queue)) {
        stamps.push_back(event->time_samples);
        sound_queue_pop(sound_stream.queue);
    }
    // Each stamp is ms * 48 + 300: 7 ms gives 336 + 300, and 123,456 ms gives 5,925,888 + 300.
    const std::vector<uint64_t> want = {latency, 48 + latency, 336 + latency, 48'000 + latency,
                                        5'925'888 + latency};
    EXPECT_EQ(stamps, want);
}

// Without a chip attached its writes are taken and sound as nothing, and
// the speaker around them keeps its timing.
TEST_F(LiveTimeBase, ChipWritesWithoutAChipAreConsumed) {
    // One write comes before the tone and one at the same time as it; the onset must still be
    // sample 24300.
    sound_sink(SoundEventKind::opl_write, 0xb0'20, 900);
    tone_at(1000);
    sound_sink(SoundEventKind::opl_write, 0xb0'00, 1000);
    pull(500, 200);
    EXPECT_EQ(sound_queue_size(sound_stream.queue), 0u);
    EXPECT_NEAR(static_cast<double>(onset(0)), 500.0 * rate / 1000 + latency, 1.0);
}

TEST(RenderProgress, LineShowsShareTimesAndSpeed) {
    struct Case {
        uint64_t done_ms, total_ms;
        double speed;
        std::vector<std::string> pieces;
    };
    // The bar has 20 cells, so 50% fills 10. Past the total, share and bar stop at 100% while the
    // time runs on to 4:10. A total of 0 means the length is unknown: no share or bar, just the
    // time rendered.
    const std::vector<Case> cases = {
        {0, 200'000, 0, {"  0% [....................]", "0:00 / 3:20", "0x real time"}},
        {100'000, 200'000, 87.4, {" 50% [##########..........]", "1:40 / 3:20", "87x"}},
        {250'000, 200'000, 12, {"100% [####################]", "4:10 / 3:20"}},
        {61'000, 0, 3, {"1:01 rendered", "3x"}},
    };
    for (const Case &c : cases) {
        std::string line = render_progress_text(c.done_ms, c.total_ms, c.speed);
        for (const std::string &piece : c.pieces)
            EXPECT_NE(line.find(piece), std::string::npos) << line << " lacks " << piece;
    }
}

// A stream's samples of a left-only chip voice and a speaker tone, both
// from time 0, at the gain given: interleaved frames of `channels`.
struct StreamRun {
    std::vector<int16_t> samples;
    uint64_t clipped = 0;
};
StreamRun stream_of(uint8_t channels, float gain) {
    SoundSettings sound{OplCore::nuked, gain};
    sound.channels = channels;
    sound_stream_start(SoundMode::render, 44100, 0, sound);
    const uint16_t regs[][2] = {{0x105, 0x01}, {0x20, 0x01}, {0x23, 0x01}, {0x40, 0x10}, {0x43, 0x00},
                                {0x60, 0xF0}, {0x63, 0xF0}, {0x80, 0x77}, {0x83, 0x77}, {0xA0, 0x44},
                                {0xC0, 0x11}, {0xB0, 0x32}};
    for (const auto &r : regs) {
        auto kind = r[0] > 0xFF ? SoundEventKind::opl_write_high : SoundEventKind::opl_write;
        sound_sink(kind, static_cast<uint16_t>((r[0] & 0xFF) << 8 | r[1]), 0);
    }
    sound_sink(SoundEventKind::speaker_divisor, 2712, 100); // 440 Hz from 100 ms
    sound_sink(SoundEventKind::speaker_gate, 3, 100);
    StreamRun run;
    run.samples.resize(std::size_t{8820} * channels);
    sound_stream_generate(run.samples.data(), 8820);
    run.clipped = sound_stream.clipped_samples;
    EXPECT_EQ(sound_stream_position(), 8820u) << "counted in frames";
    sound_stream_stop();
    return run;
}

// Stereo frames: the left-only voice on the left alone (each side's own DC
// block), the speaker on both sides; the left side is the mono stream, and
// the clip count counts each side's clamped samples (the silent right
// adds none).
TEST(SoundStream, StereoFramesCarryEachSide) {
    for (float gain : {1.0f, 30.0f}) {
        SCOPED_TRACE(gain);
        StreamRun mono = stream_of(1, gain), stereo = stream_of(2, gain);
        ASSERT_EQ(stereo.samples.size(), 2 * mono.samples.size());
        std::vector<int16_t> left, right;
        for (std::size_t i = 0; i < stereo.samples.size(); i += 2) {
            left.push_back(stereo.samples[i]);
            right.push_back(stereo.samples[i + 1]);
        }
        EXPECT_TRUE(left == mono.samples);
        const std::size_t speaker_from = 4410 + speaker_blep_half;
        EXPECT_TRUE(std::all_of(right.begin(), right.begin() + 4410 - speaker_blep_half,
                                [](int16_t v) { return v == 0; }))
            << "the chip's voice is left only";
        int speaker_heard = 0;
        for (std::size_t i = speaker_from; i < right.size(); ++i)
            speaker_heard += std::abs(right[i]) > 100;
        EXPECT_GT(speaker_heard, 2000) << "the speaker on the right too";
        if (gain == 1.0f) {
            EXPECT_EQ(stereo.clipped, 0u);
        }
        if (gain > 1) {
            EXPECT_GT(mono.clipped, 0u);
            uint64_t right_clipped = 0;
            for (int16_t v : right)
                right_clipped += v == 32767 || v == -32768;
            EXPECT_EQ(stereo.clipped, mono.clipped + right_clipped) << "each side counts its own";
        }
    }
}

// One centred voice, keyed on the chips listed (0 the first, 1 the
// second), on a stream opened with `chips` cores: 200 ms of stereo frames.
std::vector<int16_t> voice_on_chips(uint8_t chips, std::vector<unsigned> keyed_on) {
    SoundSettings sound{OplCore::nuked, 1.0f};
    sound.channels = 2;
    sound.chips = chips;
    sound_stream_start(SoundMode::render, 44100, 0, sound);
    const uint16_t regs[][2] = {{0x105, 0x01}, {0x20, 0x01}, {0x23, 0x01}, {0x40, 0x10}, {0x43, 0x00},
                                {0x60, 0xF0}, {0x63, 0xF0}, {0x80, 0x77}, {0x83, 0x77}, {0xA0, 0x44},
                                {0xC0, 0x31}, {0xB0, 0x32}};
    for (unsigned chip : keyed_on)
        for (const auto &r : regs) {
            auto reg = static_cast<uint16_t>(chip << 9 | r[0]);
            sound_sink(sound_event_opl_kind(reg), static_cast<uint16_t>((reg & 0xFF) << 8 | r[1]), 0);
        }
    std::vector<int16_t> samples(2 * 8820);
    sound_stream_generate(samples.data(), 8820);
    sound_stream_stop();
    return samples;
}

// Two chips: the second chip's writes reach a core of their own, whose
// voice sounds as the first chip's does, and the two sum, each at one
// chip's level. A stream of one chip has no second core: its writes go
// nowhere, the first chip untouched.
TEST(SoundStream, TwoChipsSumEachAtOneChipsLevel) {
    std::vector<int16_t> first = voice_on_chips(2, {0}), second = voice_on_chips(2, {1}),
                         both = voice_on_chips(2, {0, 1});
    ASSERT_GT(*std::max_element(first.begin(), first.end()), 1000);
    EXPECT_TRUE(second == first) << "the same voice on either chip";
    int off_by_more = 0;
    for (std::size_t i = 0; i < both.size(); ++i)
        off_by_more += std::abs(both[i] - 2 * first[i]) > 1; // each side rounded once
    EXPECT_EQ(off_by_more, 0) << "the sum of both";
    EXPECT_TRUE(voice_on_chips(1, {0, 1}) == first) << "one chip: the second's writes heard nowhere";
    std::vector<int16_t> none = voice_on_chips(1, {1});
    EXPECT_TRUE(std::all_of(none.begin(), none.end(), [](int16_t v) { return v == 0; }));
}

// Mono, and stereo as General MIDI on an OPL3 opens it.
TEST(LiveAudio, DummyDeviceOpensPullsAndCloses) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    for (uint8_t channels : {1, 2}) {
        SCOPED_TRACE(int{channels});
        std::string notice;
        reset_program_state();
        real_clock_start();
        sound_stream.program_start_ns = real_clock.start_ns;
        harness.sound = sound_sink;
        harness.wait = real_clock_wait_until;
        SoundSettings sound;
        sound.channels = channels;
        ASSERT_TRUE(audio_live_open(notice, sound)) << notice;
        EXPECT_EQ(audio_live.channels, channels);
        EXPECT_EQ(sound_stream.channels, channels);
        speaker_reset();
        speaker_note_on(0, 60, 100);
        delay_ms(150);
        speaker_silence();
        // the callback takes the events as the device plays up to them; a busy
        // machine may hold its thread back well past the events' time
        auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (sound_queue_size(sound_stream.queue) != 0 && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_FALSE(audio_live_poll(notice));
        EXPECT_GT(audio_live.samples_pulled.load(), 0u);
        EXPECT_EQ(sound_queue_size(sound_stream.queue), 0u); // the callback took the events
        audio_live_close();
        EXPECT_EQ(sound_stream.mode, SoundMode::off);
        EXPECT_EQ(audio_live.device, 0u);
    }
}

TEST(LiveAudio, NoDeviceGivesANoticeAndPlaysOnSilently) {
    // SDL cannot start an unknown driver, so the open fails even on a machine with sound hardware.
    setenv("SDL_AUDIODRIVER", "no_such_driver", 1);
    std::string notice;
    EXPECT_FALSE(audio_live_open(notice, {}));
    EXPECT_NE(notice.find("no audio"), std::string::npos) << notice;
    EXPECT_EQ(sound_stream.mode, SoundMode::off);
    sound_sink(SoundEventKind::speaker_gate, 3, 0); // harmless
    EXPECT_FALSE(audio_live_poll(notice));
    audio_live_close();
    // Later tests in this process must find the dummy driver again.
    setenv("SDL_AUDIODRIVER", "dummy", 1);
}

} // namespace
