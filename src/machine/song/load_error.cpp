/*
 * Puts the outcome of a load into words, reading the global song and file_io without changing
 * them. load_error_text gives the fixed phrase for a code, and load_error_reason adds the system's
 * cause or the oversized track's numbers. song_cut_text serves a load that succeeded with part of
 * the file: load_error is then none, and only song.cut tells of the cut.
 */
#include <cstring>
#include <string>

#include "machine/pc/file.h"
#include "machine/song/song.h"

namespace {

std::string with_thousands(uint64_t value) {
    std::string digits = std::to_string(value), grouped;
    for (std::size_t n = 0; n < digits.size(); ++n) {
        // A comma goes in where the digits still to come are a multiple of three: 65535 gets it at
        // n = 2, giving 65,535. Without n > 0, 123456 would start with one.
        if (n > 0 && (digits.size() - n) % 3 == 0)
            grouped += ',';
        grouped += digits[n];
    }
    return grouped;
}

std::string cut_place_text(const SongCut& cut) {
    // The count is the one the header declared, taken before keep_tracks shrinks song.track_count.
    std::string track = "track " + std::to_string(cut.track) + " of " + std::to_string(cut.tracks_declared);
    switch (cut.place) {
    case CutPlace::none:
        break;
    case CutPlace::before_track:
        return "before " + track;
    case CutPlace::track_header:
        return "in the chunk header of " + track;
    case CutPlace::other_chunk:
        return "in a chunk of another type before " + track;
    case CutPlace::track_body:
        // The bytes held can be 0, when the file ends right behind the track's chunk header and
        // earlier tracks still play.
        return "in " + track + " (" + with_thousands(cut.bytes_held) + " of its " + with_thousands(cut.chunk_length) +
               " bytes)";
    }
    return track;
}

} // namespace

const char* load_error_text(LoadError error) {
    switch (error) {
    case LoadError::none:
        return "no error";
    case LoadError::not_found:
        return "not found";
    case LoadError::permission_denied:
        return "permission denied";
    case LoadError::is_directory:
        return "is a directory";
    case LoadError::empty_file:
        return "empty file";
    case LoadError::not_midi:
        return "not a MIDI file";
    case LoadError::damaged_header:
        return "damaged header";
    case LoadError::bad_track_chunk:
        return "bad track chunk";
    case LoadError::truncated:
        return "truncated";
    case LoadError::too_large:
        return "too large";
    case LoadError::symlink_loop:
        return "too many levels of symbolic links";
    case LoadError::name_too_long:
        return "file name too long";
    case LoadError::open_failed:
        return "cannot be opened";
    case LoadError::read_failed:
        return "read error";
    case LoadError::file_too_large:
        return "larger than 64 MiB, the most a song may be";
    case LoadError::riff_not_rmid:
        return "a RIFF file, but not RIFF MIDI (RMID)";
    case LoadError::riff_no_data:
        return "a RIFF MIDI file without MIDI data (no data chunk)";
    }
    return "unknown error";
}

std::string load_error_reason() {
    std::string text = load_error_text(song.load_error);
    // Only these two errors take their cause from errno; a zero there has no cause to name.
    bool has_cause = song.load_error == LoadError::open_failed || song.load_error == LoadError::read_failed;
    if (has_cause && file_io.last_errno != 0)
        text += std::string(" (") + std::strerror(file_io.last_errno) + ")";
    // Tracks count from 1 here, so 0 means that no track was noted.
    if (song.load_error == LoadError::too_large && song.too_large_track != 0)
        text += " (track " + std::to_string(song.too_large_track) + " has " + with_thousands(song.too_large_length) +
                " bytes; a track holds at most " + with_thousands(max_track_bytes) + ")";
    return text;
}

std::string song_cut_text() {
    if (song.cut.place == CutPlace::none)
        return {};
    return "truncated at byte " + with_thousands(song.cut.at_byte) + ", " + cut_place_text(song.cut) +
           "; played what the file holds";
}
