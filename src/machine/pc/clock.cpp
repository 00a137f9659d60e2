/*
 * Adds each requested delay to a running due time and lets the host wait until then, except before
 * the seek point.
 */
#include "machine/pc/clock.h"

#include "machine/host.h"
#include "machine/pc/breaks.h"
#include "machine/pc/pit_speaker.h"

void delay_ms(uint16_t count) {
    // Taken before the addition to catch the delay that crosses the seek point: from 990 towards
    // 1000, a count of 20 closes the gate, then waits until 1010.
    bool seeking = clock_seeking();
    program_clock.due_ms += count;
    if (seeking && !clock_seeking())
        pit_speaker_gate_closed_by_seek();
    // The host's answer becomes the new due time.
    if (host->wait_until_ms != nullptr && !clock_seeking())
        program_clock.due_ms = host->wait_until_ms(program_clock.due_ms);
    // a break only ends the wait: it is acted on at the next output, where "^C" belongs
    breaks_poll_terminate();
}

uint64_t clock_now_ms() { return program_clock.due_ms; }

bool clock_seeking() { return program_clock.due_ms < program_clock.seek_to_ms; }

void clock_start_song() {
    program_clock.song_started = true;
    program_clock.song_start_ms = program_clock.due_ms;
}

uint64_t clock_output_origin_ms() {
    if (program_clock.origin_rule == OriginRule::program_start)
        return 0;
    return program_clock.song_started ? program_clock.song_start_ms : program_clock.due_ms;
}
