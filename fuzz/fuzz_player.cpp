// Feeds arbitrary bytes to the whole program as a song file: loader,
// decoder, panel, playback and the speaker driver, on the virtual clock.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/clock.h"
#include "platform/exit_chain.h"
#include "player/decoder.h"
#include "support/program_harness.h"

namespace {

constexpr uint64_t longest_run_ms = 36'000'000; // ten hours of song time is plenty

void stop_long_songs(uint64_t now_ms) {
    if (now_ms > longest_run_ms)
        halt_program(0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = write_temp_file("fuzz.mid", {});
    write_temp_file("fuzz.mid", Bytes(data, data + size));
    reset_program_state();
    program_clock.advance_hook = stop_long_songs;
    decoder.skip_unknown = size % 2 == 1; // both ways of meeting unknown events
    run_program(path);
    reset_program_state();
    return 0;
}
