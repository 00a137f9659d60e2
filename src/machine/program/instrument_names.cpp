/*
 * Turns a MIDI program number into the text shown for it, by two separate lookups. Melodic
 * programs index a full table of 128 names directly, while drum kits are searched in a short
 * sparse table where one entry stands for a range of programs. Both lookups check the number first
 * and share one placeholder for 128 and above. The tables are constant, so calls keep no state and
 * can come in any order. The returned pointers refer to string literals: they stay valid for the
 * whole run and must not be freed.
 */
#include "machine/program/instrument_names.h"

namespace {

// Returned in place of null, so a caller can print either lookup's result without a check.
constexpr const char* unknown_program_name = "(unknown program)";

// An entry covers its own program and those after it up to the next entry: the one at 8 serves 8
// to 15.
struct DrumKit {
    uint8_t program; // counted from 0
    const char* name;
};

// in rising program order
constexpr DrumKit drum_kits[] = {
    {0, "Standard Kit"},    {8, "Room Kit"},   {16, "Power Kit"},  {24, "Electronic Kit"},
    {25, "TR-808 Kit"},     {32, "Jazz Kit"},  {40, "Brush Kit"},  {48, "Orchestra Kit"},
    {56, "SFX Kit"},
};

} // namespace

// General MIDI programs 0 to 127, spelt as the monitor has always shown them;
// 0x82 in program 93 is the code page 437 e acute.
const char* const instrument_names[128] = {
    "Acoustic Grand", "Bright Acoustic", "Electric Grand", "Honky-Tonk",                // 0
    "Electric Piano 1", "Electric Piano 2", "Harpsichord", "Clav",                      // 4
    "Celesta", "Glockenspiel", "Music Box", "Vibraphone",                               // 8
    "Marimba", "Xylophone", "Tubular Bells", "Dulciner",                                // 12
    "Drawbar Organ", "Percussive Organ", "Rock Organ", "Church Organ",                  // 16
    "Reed Organ", "Accordian", "Harmonica", "Tango Accordian",                          // 20
    "Acoustic Guitar (nylon)", "Acoustic Guitar (Steel)", "Electric Guitar (Jazz)",     // 24
    "Electric Guitar (clean)",                                                          // 27
    "Electric Guitar (muted)", "Overdriven Guitar", "Distortion Guitar",                // 28
    "Guitar Harmonics",                                                                 // 31
    "Acoustic Bass", "Electric Bass (finger)", "Electric Bass (pick)", "Fretless Bass", // 32
    "Slap Bass 1", "Slap Bass 2", "Synth Bass 1", "Synth Bass 2",                       // 36
    "Violin", "Viola", "Cello", "Contrabass",                                           // 40
    "Tremolo Strings", "Pizzicato Strings", "Orchestral Strings", "Timpani",            // 44
    "String Ensemble 1", "String Ensemble 2", "SynthStrings 1", "SynthStrings 2",       // 48
    "Choir (\"Aahs\")", "Voice (\"Oohs\")", "Synth Voice", "Orchestra Hit",             // 52
    "Trumpet", "Trombone", "Tuba", "Muted Trumpet",                                     // 56
    "French Horn", "Brass Section", "SynthBrass 1", "SynthBrass 2",                     // 60
    "Soprano Sax", "Alto Sax", "Tenor Sax", "Baritone Sax",                             // 64
    "Oboe", "English Horn", "Bassoon", "Clarinet",                                      // 68
    "Piccolo", "Flute ", "Recorder", "Pan Flute",                                       // 72
    "Blown Bottle", "Shakuhachi", "Whistle", "Ocarina",                                 // 76
    "Lead 1 (square)", "Lead 2 (sawtooth)", "Lead 3 (calliope)", "Lead 4 (Chiff)",      // 80
    "Lead 5 (Charang)", "Lead 6 (Voice)", "Lead 7 (fifths)", "Lead 8 (bass+lead)",      // 84
    "Pad 1 (new age)", "Pad 2 (warm)", "Pad 3 (Polysynth)", "Pad 4 (Choir)",            // 88
    "Pad 5 (Bowed)", "Pad 6 (M\x82tallic)", "Pad 7 (Halo)", "Pad 8 (Sweep)",            // 92
    "FX 1 (rain)", "FX 2 (Soundtrack)", "FX 3 (Cristal)", "FX 4 (Atmosphere)",          // 96
    "FX 5 (Brightness)", "FX 6 (Goblins)", "FX 7 (Echoes)", "FX 8 (Sci-fi)",            // 100
    "Sitar", "Banjo", "Shamisen", "Koto",                                               // 104
    "Kalimba", "Bagpipe", "Fiddle", "Shanai",                                           // 108
    "Tinkle Bell", "Agogo", "Steel Drums", "Woodblock",                                 // 112
    "Taiko Drum", "Melodic Tom", "Synth Drum", "Reverse Cymbal",                        // 116
    "Guitar Fret Noise", "Breath Noise", "Seashore", "Bird Tweet",                      // 120
    "Telephone Ring", "Helicopter", "Applause", "Gunshot",                              // 124
};

// Only a damaged file has a program of 128 or more.
const char* instrument_name(uint8_t program) {
    // The test has to come before the index, because a uint8_t reaches 255 and the table ends at
    // 127. Being unsigned, the number needs no lower bound.
    return program < 128 ? instrument_names[program] : unknown_program_name;
}

const char* drum_kit_name(uint8_t program) {
    // Without this test the search below would still find a match: 200 would come out as the SFX
    // Kit.
    if (program >= 128)
        return unknown_program_name;
    const char* name = drum_kits[0].name;
    // Later matches overwrite earlier ones, so the last entry not above the program wins, which is
    // why the table must stay in rising order. For program 30 the entries 0, 8, 16, 24 and 25
    // match in turn and 32 does not, leaving the TR-808 Kit.
    for (const DrumKit& kit : drum_kits)
        if (kit.program <= program)
            name = kit.name;
    return name;
}
