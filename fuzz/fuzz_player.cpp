// Feeds arbitrary bytes to the whole program as a song: loader, decoder,
// panel, playback and a sound device's driver, on the virtual clock. The
// first byte chooses how the input is played; the song is the rest.
//   bits 0-1  device flags: 2 speaker, 4 FM, 6 FM or speaker (3: speaker)
//   bit 2     --skip-unknown
//   bit 3     samples synthesised into memory (speaker synth and FM core)
//   bit 4     with bit 3 and an FM device: the FM core runs too. It costs
//             ten times the rest of an input, so it gets half as many inputs.
//   bit 5     --gm: the song as General MIDI (loader, events, clock, loops,
//             the General MIDI drivers)
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "machine/pc/clock.h"
#include "machine/pc/exit_chain.h"
#include "machine/song/song.h"
#include "support/program_harness.h"
#include "synth/opl_synth.h"
#include "synth/sound_stream.h"

namespace {

constexpr uint8_t device_choices[4] = {2, 4, 6, 2};
constexpr uint8_t mode_skip_unknown = 0x04;
constexpr uint8_t mode_synthesis = 0x08;
constexpr uint8_t mode_fm_synthesis = 0x10;
constexpr uint8_t mode_general_midi = 0x20;

// Ten hours of song time is plenty to reach every clock row; synthesis is
// costly per sample, so a synthesised song stops soon after the FM
// detection (80 ms): its first notes are enough to feed both synths.
constexpr uint64_t longest_run_ms = 36'000'000;
constexpr uint64_t longest_synthesis_ms = 100;
constexpr uint32_t synthesis_rate_hz = 44100;
constexpr uint32_t synthesis_block_samples = 1024;

struct FuzzRun {
    uint64_t limit_ms = longest_run_ms;
    bool synthesis = false;
};
FuzzRun run;

// Every sample up to now, as the render does, but into a scratch block;
// never past the limit, though one wait may take the clock far beyond it.
void synthesise_until(uint64_t now_ms) {
    static int16_t block[synthesis_block_samples];
    uint64_t target = std::min(now_ms, run.limit_ms) * synthesis_rate_hz / 1000;
    while (sound_stream_position() < target) {
        uint64_t left = target - sound_stream_position();
        auto count = static_cast<uint32_t>(left < synthesis_block_samples ? left : synthesis_block_samples);
        sound_stream_generate(block, count);
    }
}

uint64_t advance(uint64_t now_ms) {
    if (run.synthesis)
        synthesise_until(now_ms);
    if (now_ms > run.limit_ms)
        halt_program(0);
    return now_ms;
}

void start_synthesis(bool with_fm) {
    harness.sound = sound_sink;
    sound_stream_start(SoundMode::render, synthesis_rate_hz, 0,
                       {with_fm ? OplCore::nuked : OplCore::none, 1.0f});
}

void stop_synthesis() {
    synthesise_until(clock_now_ms() + 5); // the last events reach the synths too
    sound_stream_stop();
}


} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint8_t mode = size > 0 ? data[0] : 0;
    const uint8_t* song_bytes = size > 0 ? data + 1 : data;
    size_t song_size = size > 0 ? size - 1 : 0;
    // the harness's host, but nobody reads the port sequence here
    static Host fuzz_host = [] {
        Host table = harness_host();
        table.port_access = nullptr;
        return table;
    }();
    reset_program_state(fuzz_host);
    run = {};
    run.synthesis = (mode & mode_synthesis) != 0;
    run.limit_ms = run.synthesis ? longest_synthesis_ms : longest_run_ms;
    harness.wait = advance;
    harness.settings.skip_unknown = (mode & mode_skip_unknown) != 0;
    harness.settings.general_midi = (mode & mode_general_midi) != 0;
    // a General MIDI loop repeats until a key, and the fuzzer sends none:
    // with no key to come it plays twice, as a render does
    harness.no_keys = harness.settings.general_midi;
    if (run.synthesis)
        start_synthesis((mode & mode_fm_synthesis) != 0);
    run_song_bytes(song_bytes, song_size, device_choices[mode & 0x03]);
    if (run.synthesis)
        stop_synthesis();
    free_song(); // the next input resets the rest
    return 0;
}
