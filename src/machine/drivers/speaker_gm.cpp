#include "machine/drivers/speaker_gm.h"

#include "machine/drivers/speaker.h"

// For now the driver as written: the departures come one by one.
void speaker_gm_reset() { speaker_reset(); }
void speaker_gm_silence() { speaker_silence(); }
void speaker_gm_note_on(uint16_t channel, uint16_t note, uint16_t velocity) {
    speaker_note_on(channel, note, velocity);
}
void speaker_gm_note_off(uint16_t channel, uint16_t note, uint16_t velocity) {
    speaker_note_off(channel, note, velocity);
}
void speaker_gm_key_pressure(uint16_t channel, uint16_t note, uint16_t pressure) {
    speaker_key_pressure(channel, note, pressure);
}
void speaker_gm_control_change(uint16_t, uint16_t, uint16_t) {}
void speaker_gm_channel_pressure(uint16_t, uint16_t, uint16_t) {}
void speaker_gm_pitch_bend(uint16_t, uint16_t, uint16_t) {}
