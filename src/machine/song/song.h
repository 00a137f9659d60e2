// The one song of the program: division, tempo and one record per track,
// each holding its body as read from the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct TrackState {
    uint32_t track_length = 0;       // bytes in the body
    uint8_t* track_data = nullptr;   // the body; none when track_length is 0
    uint32_t track_position = 0;     // next byte to read; wider than 16 bits so no advance wraps
    uint8_t running_status = 0;
    int32_t track_delta = 0;         // ticks to the next event; negative: finished
};

enum class LoadError {
    none,
    not_found,
    permission_denied,
    is_directory,
    empty_file,
    not_midi,        // no "MThd"
    damaged_header,  // body shorter than 6, division 0, high half of the length not 0
    bad_track_chunk, // tag not "MTrk"
    truncated,       // ends inside a chunk header or body
    too_large,       // a track chunk of 65,536 bytes or more
    symlink_loop,    // too many levels of symbolic links
    name_too_long,   // the path, or one name in it, is longer than the system allows
    open_failed,     // any other cause the system gives (its text is added)
    read_failed,     // reading failed, not just ended (a directory on stdin, an I/O error)
    // General MIDI only:
    file_too_large,  // the song reaches past max_song_bytes of its file
    riff_not_rmid,   // a RIFF file of another form than RMID
    riff_no_data,    // a RIFF RMID file without a "data" chunk, or an empty one
};

// What the loader takes: the files the program was written for, or a
// General MIDI song as players take it (tracks of any length in a file of
// at most 64 MiB, a RIFF RMID wrapper, a division in SMPTE frames).
enum class LoaderRule : uint8_t { as_written, general_midi };

// Where a file cut short stopped. General MIDI plays what such a file
// holds; as written it is refused.
enum class CutPlace : uint8_t {
    none,         // the file is whole
    before_track, // at a chunk's start, where a track should begin
    track_header, // inside a track's chunk header
    other_chunk,  // inside a chunk of another type before a track
    track_body,   // inside a track's body (its chunk longer than the file)
};

struct SongCut {
    CutPlace place = CutPlace::none;
    uint64_t at_byte = 0;        // the bytes of the file read, RIFF wrapper included: the cut's offset
    uint16_t track = 0;          // the track cut, or the one that should have come (from 1)
    uint16_t tracks_declared = 0;
    uint32_t bytes_held = 0;     // track_body: the bytes of its body the file holds
    uint32_t chunk_length = 0;   // track_body: the length its chunk declares
};

struct Song {
    LoaderRule loader_rule = LoaderRule::as_written; // chosen when the song starts
    // As the header has it, also in SMPTE frames. A top bit set means
    // frames only under the General MIDI rule (the loader then fills the
    // two below, ticks_per_frame 1-255); as written it counts ticks a
    // quarter note like any other division.
    uint16_t division = 0;
    // A division in SMPTE frames: frames a second (24, 25, 29 for 29.97,
    // 30) and ticks a frame; 0 when the division counts ticks a quarter note.
    uint16_t smpte_frames = 0;
    uint8_t smpte_ticks_per_frame = 0;
    int32_t tempo_ms = 0;  // ms a quarter note, as the program keeps it (600 before any tempo event)
    uint32_t tempo_us = 0; // the file's own, microseconds a quarter note (the exact clock's)
    uint16_t track_count = 0;
    TrackState* tracks = nullptr; // track n is tracks[n - 1]
    LoadError load_error = LoadError::none;
    uint16_t too_large_track = 0;   // too_large: which track (from 1) and its chunk length
    uint32_t too_large_length = 0;
    SongCut cut; // General MIDI: a cut file loaded up to its cut (track_count the tracks it holds)
};
extern Song& song; // a member of the machine

constexpr int32_t initial_tempo_ms = 600;
constexpr uint32_t initial_tempo_us = 500000; // General MIDI's 120 beats a minute
constexpr uint32_t max_track_bytes = 65535; // a track body's length is read as 16 bits
// General MIDI: tracks of any length, in a song of at most this many bytes
// of its file (RIFF wrapper included).
constexpr uint64_t max_song_bytes = uint64_t{64} << 20;
constexpr int32_t track_finished = -1;
// Track rows that fit on the screen above the panel; tracks beyond are
// loaded and played but get no row.
constexpr int max_shown_tracks = 26;

bool load_song(const std::string& file_name);
// The same loader on a block of memory (the fuzzers): no file is opened.
bool load_song_memory(const uint8_t* data, std::size_t size);
void print_track_list();
void free_song();
const char* load_error_text(LoadError error); // "not found", "truncated", ...
// The reason of the last failed load as the user reads it: load_error_text,
// or for open_failed the system's own text.
std::string load_error_reason();
// Where a song loaded under General MIDI was cut ("truncated at byte
// 1,234, in track 3 of 5 (766 of its 2,000 bytes); ..."); empty when the
// file was whole.
std::string song_cut_text();

// What a variable-length quantity of more than 32 bits gives. A delta time
// keeps its low 32 bits (one that wraps negative finishes its track); a
// length saturates, so a damaged length of five or more bytes can never
// turn into a small one and send the reader into the bytes it covers.
enum class VlqOverflow { wrap, saturate };

// One MIDI variable-length quantity at position, never reading at or past
// length. complete is false when the body ended inside the quantity.
uint32_t read_vlq_bits(const uint8_t* block, uint32_t length, uint32_t& position, bool& complete,
                       VlqOverflow overflow);
// A delta time: the quantity's low 32 bits, as a signed value.
int32_t read_vlq(const uint8_t* block, uint32_t length, uint32_t& position, bool& complete);
