// The General MIDI driver's own bank: 128 programs and the drums of notes
// 35-81, tuned for General MIDI songs. The driver as written keeps its
// patches (fm_banks); this table is only played with General MIDI.
#pragma once

#include "machine/drivers/fm_banks.h"

extern const FmPatch gm_default_melodic[fm_melodic_count];
extern const FmPercussionPatch gm_default_percussion[fm_percussion_count];
