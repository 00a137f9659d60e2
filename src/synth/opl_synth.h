// The OPL2 (or, with the Nuked core, an OPL3) as a sound source: one of
// libadplug's chip cores, fed the register writes at their sample stamps.
// Nuked OPL3 (in its OPL2-compatible state unless 105h says otherwise) runs at the chip's native 49,716 Hz and is
// resampled to the output rate by linear interpolation between its two
// nearest native samples; the MAME-derived core steps its phase and
// envelope counters at the output rate itself.
#pragma once

#include <cstdint>

enum class OplCore : uint8_t { none, nuked, mame };
// The FM chip General MIDI plays on (the program as written has its OPL2).
enum class OplChip : uint8_t { opl2, opl3 };

// Per core, so that both sound alike: a velocity-127 note of the piano
// patch peaks near -27 dBFS, which leaves real songs' loudest chords and
// drums below full scale and their level near a General MIDI synth's.
constexpr float opl_nuked_gain = 1.0f;
constexpr float opl_mame_gain = 0.5f;
// The card's output is AC-coupled: a one-pole high-pass near 10 Hz takes
// away the DC that silent or frozen operators leave, settling in ~50 ms.
constexpr float opl_dc_block_pole = 0.9986f;

struct OplCoreChips; // the cores' own state, allocated at open

struct OplSynth {
    OplCore core = OplCore::none;
    uint32_t rate_hz = 44100;
    OplCoreChips *chips = nullptr;
    uint64_t writes = 0;         // a chip never written to is silent: not run at all
    bool second_set_written = false; // an OPL3's voices 9-17 may sound
    // the high-pass filter's last input and output, per side (left, right)
    float dc_in[2] = {}, dc_out[2] = {};
};

// Not on the audio thread: allocates the core (none: a silent source). The
// MAME-derived core draws its noise from the C library's rand(): reseeded
// here, so a song sounds the same whichever song came before it.
void opl_synth_open(OplSynth &synth, OplCore core, uint32_t rate_hz);
void opl_synth_close(OplSynth &synth);
// reg 100h-1FFh: an OPL3's second set (the Nuked core only; the MAME-derived
// one is an OPL2 and passes them by).
void opl_synth_write(OplSynth &synth, uint16_t reg, uint8_t value);
// The core can be an OPL3.
bool opl_core_has_opl3(OplCore core);
// The core's next count frames as it gives them, channels (1 or 2) samples
// each: mono is the left output (a centred voice sounds the same on both),
// stereo the Nuked core's two outputs, the MAME-derived core's one output
// on both sides.
void opl_synth_generate(OplSynth &synth, int16_t *out, uint32_t count, uint32_t channels = 1);
// The next count samples at the output level (full scale 1.0), added to
// left; with right, stereo: each side into its own.
void opl_synth_mix(OplSynth &synth, float *left, uint32_t count, float *right = nullptr);
