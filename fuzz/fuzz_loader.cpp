// The loader alone on arbitrary bytes: chunk headers, lengths, track
// records and the first delta of each track, then the track list and
// the release of every block.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "machine/machine.h"
#include "machine/pc/console.h"
#include "machine/pc/exit_chain.h"
#include "machine/pc/heap.h"
#include "machine/song/song.h"

namespace {

// A loaded track record must describe its own block.
void check_tracks() {
    for (uint16_t n = 0; n < song.track_count; ++n) {
        const TrackState& track = song.tracks[n];
        if ((track.track_length == 0) != (track.track_data == nullptr) ||
            track.track_position > track.track_length || track.track_delta < track_finished)
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The loader reads memory: nothing is asked of a host. An odd length
    // loads under the General MIDI rule; not the first byte, which every
    // "MThd" (odd) and "RIFF" (even) input shares.
    SongRun run;
    run.general_midi = size % 2 != 0;
    machine_start_song(run);
    try {
        if (load_song_memory(data, size)) {
            check_tracks();
            print_track_list();
        } else if (song.load_error == LoadError::none) {
            std::abort(); // a failure must say why
        }
    } catch (const Halt&) {
        // the heap ran out: a way out the program takes too
    }
    free_song();
    if (heap.in_use_bytes != 0)
        std::abort(); // every block is released
    return 0;
}
