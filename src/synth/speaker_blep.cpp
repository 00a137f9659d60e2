#include "synth/speaker_blep.h"

// written at build time by tools/speaker_blep_table.cpp
const SpeakerBlepTable speaker_blep_table = {{
#include "synth/speaker_blep_table.inc"
}};
