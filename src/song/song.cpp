/*
 * Holds the shared song and decodes variable-length quantities, seven bits per byte, highest
 * first: 81h 48h gives 1 * 128 + 72 = 200.
 */
#include "song/song.h"

Song song;

void song_init() { song.track_count = 0; }

int32_t read_vlq(const uint8_t* block, uint32_t length, uint32_t& position, bool& complete) {
    uint32_t value = 0; // unsigned: bits shifted out of the 32 are simply lost
    complete = false;
    while (position < length) {
        uint8_t byte = block[position++];
        value = (value << 7) + (byte & 0x7F);
        if (byte < 0x80) {
            complete = true;
            break;
        }
    }
    return static_cast<int32_t>(value);
}
