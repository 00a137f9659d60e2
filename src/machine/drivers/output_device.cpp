#include "machine/drivers/output_device.h"

#include "machine/drivers/fm_chip.h"
#include "machine/drivers/fm_voices.h"
#include "machine/drivers/speaker.h"


namespace {

constexpr OutputDevice speaker_device{speaker_reset, speaker_silence, speaker_note_on,
                                      speaker_note_off, speaker_key_pressure};
constexpr OutputDevice fm_device{fm_reset, fm_silence, fm_note_on, fm_note_off, fm_key_pressure};

} // namespace

bool select_output_device(uint8_t flags) {
    if ((flags & device_flag_fm) != 0 && fm_detect()) {
        output.device = fm_device;
    } else if ((flags & device_flag_speaker) != 0) {
        output.device = speaker_device;
    } else {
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
    exit_chain.exit_procedure = output.previous_exit_procedure;
    output.device.silence();
}

bool output_device_is_fm() { return output.device.reset == fm_reset; }

bool output_note_is_drum(uint16_t channel) { return output_device_is_fm() && fm_rhythm_note(channel); }
