/*
 * Puts the player's global state back by assigning each module's object a default value. The order
 * matters for the song: free_song runs while song still holds its old contents, and song_init runs
 * after song has been emptied.
 */
#include "app/fresh_start.h"

#include "platform/clock.h"
#include "platform/command_line.h"
#include "platform/console.h"
#include "platform/exit_chain.h"
#include "platform/hardware/opl2.h"
#include "platform/hardware/pit_speaker.h"
#include "platform/hardware/port_bus.h"
#include "platform/heap.h"
#include "platform/keyboard.h"
#include "player/decoder.h"
#include "player/panel.h"
#include "player/playback.h"
#include "song/song.h"
#include "sound/fm_chip.h"
#include "sound/output_device.h"
#include "sound/speaker.h"

void fresh_start() {
    free_song();
    song = {};
    song_init();
    console_reset();
    keyboard = {};
    heap = {};
    exit_chain = {};
    port_bus = {};
    pit_speaker = {};
    opl2 = {};
    speaker = {};
    fm = {};
    output = {};
    panel = {};
    decoder = {};
    playback = {};
    program_clock = {};
    command_line = {};
}
