// The batch manifest: JSON Lines, one line per song as the batch records
// it, and the reading back of such lines for --resume. Paths may hold any
// byte: valid UTF-8 is written as it is, each byte that is not part of a
// valid UTF-8 character as the escape \udcXX (the lone low surrogate
// U+DC00 + byte), which no character can give; Python reads the bytes back
// with .encode("utf-8", "surrogateescape").
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The string as a JSON string, quotes included.
std::string json_string(const std::string &bytes);

struct ManifestOutput {
    std::string path;
    uint64_t size = 0;
    std::string sha256;
};

// What a line says, as far as --resume needs it.
struct ManifestEntry {
    std::string input;
    std::string input_sha256; // empty: null (standard input)
    std::vector<ManifestOutput> outputs;
    std::string outcome;
};

// The members of a line that the song's worker knows, as JSON
// without braces: outputs, length, clipped samples, notices, outcome, error.
std::string manifest_song_members(const std::vector<ManifestOutput> &outputs, uint64_t length_ms,
                                  uint64_t clipped_samples, const std::vector<std::string> &notices,
                                  const std::string &outcome, const std::string &error);
// A whole line, newline included: the input first (so sorted lines are in
// input order), the wall time last.
std::string manifest_line(const std::string &input, const std::string &input_sha256,
                          const std::string &song_members, uint64_t wall_ms);
// One line of a manifest read back; false when it is not a whole line of ours.
bool manifest_parse_line(const std::string &line, ManifestEntry &entry);
