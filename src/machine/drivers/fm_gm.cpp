#include "machine/drivers/fm_gm.h"

#include "machine/drivers/fm_chip.h"
#include "machine/drivers/fm_voices.h"

// For now the driver as written: the departures come one by one.
void fm_gm_reset() { fm_reset(); }
void fm_gm_silence() { fm_silence(); }
void fm_gm_note_on(uint16_t channel, uint16_t note, uint16_t velocity) { fm_note_on(channel, note, velocity); }
void fm_gm_note_off(uint16_t channel, uint16_t note, uint16_t velocity) { fm_note_off(channel, note, velocity); }
void fm_gm_key_pressure(uint16_t channel, uint16_t note, uint16_t pressure) {
    fm_key_pressure(channel, note, pressure);
}
void fm_gm_control_change(uint16_t, uint16_t, uint16_t) {}
void fm_gm_channel_pressure(uint16_t, uint16_t, uint16_t) {}
void fm_gm_pitch_bend(uint16_t, uint16_t, uint16_t) {}
