/*
 * Fills output.device with one driver's function table, chosen from the caller's flags and from
 * output.drivers, which must therefore be set before the selection. A successful selection also
 * hooks the exit chain, so the chosen device is silenced when the program ends. The query
 * functions answer from the same table and driver set.
 */
#include "machine/drivers/output_device.h"

#include "machine/drivers/fm_chip.h"
#include "machine/drivers/fm_gm.h"
#include "machine/drivers/fm_voices.h"
#include "machine/drivers/speaker.h"
#include "machine/drivers/speaker_gm.h"


namespace {

constexpr OutputDevice speaker_device{speaker_reset, speaker_silence, speaker_note_on,
                                      speaker_note_off, speaker_key_pressure};
constexpr OutputDevice fm_device{fm_reset, fm_silence, fm_note_on, fm_note_off, fm_key_pressure};

constexpr OutputDevice speaker_gm_device{speaker_gm_reset,         speaker_gm_silence,
                                         speaker_gm_note_on,       speaker_gm_note_off,
                                         speaker_gm_key_pressure,  speaker_gm_control_change,
                                         speaker_gm_channel_pressure, speaker_gm_pitch_bend,
                                         speaker_gm_general_midi_reset};
constexpr OutputDevice fm_gm_device{fm_gm_reset,         fm_gm_silence,         fm_gm_note_on,
                                    fm_gm_note_off,      fm_gm_key_pressure,    fm_gm_control_change,
                                    fm_gm_channel_pressure, fm_gm_pitch_bend, fm_gm_general_midi_reset};

bool general_midi() { return output.drivers == DriverSet::general_midi; }

} // namespace

bool select_output_device(uint8_t flags) {
    // FM is tried first, and fm_detect runs only when its flag is set. With both flags (6) and no
    // FM chip found, the speaker is taken.
    if ((flags & device_flag_fm) != 0 && fm_detect()) {
        output.device = general_midi() ? fm_gm_device : fm_device;
    } else if ((flags & device_flag_speaker) != 0) {
        output.device = general_midi() ? speaker_gm_device : speaker_device;
    } else {
        // Leaves the previous device table and the exit chain as they were.
        return false;
    }
    // a second selection must not save itself as its predecessor: the exit
    // chain would then call it forever
    if (exit_chain.exit_procedure != device_exit_procedure) {
        output.previous_exit_procedure = exit_chain.exit_procedure;
        exit_chain.exit_procedure = device_exit_procedure;
    }
    output.device.reset();
    return true;
}

void device_exit_procedure() {
    // The predecessor goes back into the chain before the device is silenced. The hook is
    // installed only after a table is, so silence is never null here.
    exit_chain.exit_procedure = output.previous_exit_procedure;
    output.device.silence();
}

// The table is recognised by its reset function, so each driver needs a reset of its own. Before a
// selection reset is null and the answer is false.
bool output_device_is_fm() { return output.device.reset == fm_reset || output.device.reset == fm_gm_reset; }

bool output_note_is_drum(uint16_t channel) {
    if (general_midi())
        return channel == gm_drum_channel;
    return output_device_is_fm() && fm_rhythm_note(channel);
}
