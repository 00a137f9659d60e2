#include "support/smf_builder.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <unistd.h>

Bytes delta(uint32_t ticks) {
    // The low 7 bits go last with the top bit clear; higher groups are put in front with it set.
    // 200 is 1 * 128 + 72, so it becomes 81 48, and 0 is the single byte 00.
    Bytes groups{static_cast<uint8_t>(ticks & 0x7F)};
    while ((ticks >>= 7) != 0)
        groups.insert(groups.begin(), static_cast<uint8_t>(0x80 | (ticks & 0x7F)));
    return groups;
}

Bytes note_on(uint8_t channel, uint8_t note, uint8_t velocity) {
    // The channel must be 0 to 15: it is not masked, and higher bits would run into the event
    // type.
    return {static_cast<uint8_t>(0x90 | channel), note, velocity};
}

Bytes note_off(uint8_t channel, uint8_t note, uint8_t velocity) {
    return {static_cast<uint8_t>(0x80 | channel), note, velocity};
}

Bytes program_change(uint8_t channel, uint8_t program) {
    return {static_cast<uint8_t>(0xC0 | channel), program};
}

Bytes meta(uint8_t type, const Bytes& data) {
    Bytes event{0xFF, type};
    Bytes length = delta(static_cast<uint32_t>(data.size()));
    event.insert(event.end(), length.begin(), length.end());
    event.insert(event.end(), data.begin(), data.end());
    return event;
}

Bytes meta_text(uint8_t type, const std::string& text) { return meta(type, Bytes(text.begin(), text.end())); }

Bytes tempo(uint32_t us) {
    // Three bytes, highest first: 500,000 becomes 07 A1 20. Bits above the 24th are dropped.
    return meta(0x51, {static_cast<uint8_t>(us >> 16), static_cast<uint8_t>(us >> 8), static_cast<uint8_t>(us)});
}

Bytes end_of_track() { return meta(0x2F, {}); }

Bytes raw(std::initializer_list<uint8_t> bytes) { return Bytes(bytes); }

Bytes join(std::initializer_list<Bytes> pieces) {
    Bytes all;
    for (const Bytes& piece : pieces)
        all.insert(all.end(), piece.begin(), piece.end());
    return all;
}

Bytes chunk(const std::string& tag, const Bytes& body) {
    Bytes out(tag.begin(), tag.end());
    uint32_t length = static_cast<uint32_t>(body.size());
    // The length is big-endian and leaves out the 8 header bytes: a body of 300 bytes gives 00 00
    // 01 2C.
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(length >> shift));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

Smf& Smf::track(std::initializer_list<Bytes> events) { return track_body(join(events)); }

Smf& Smf::track_body(const Bytes& body) {
    bodies.push_back(body);
    return *this;
}

Bytes Smf::bytes() const {
    // The track count follows bodies, but format is written as set, even if the two do not agree.
    auto count = static_cast<uint16_t>(bodies.size());
    Bytes header{static_cast<uint8_t>(format >> 8), static_cast<uint8_t>(format),
                 static_cast<uint8_t>(count >> 8), static_cast<uint8_t>(count),
                 static_cast<uint8_t>(division >> 8), static_cast<uint8_t>(division)};
    Bytes out = chunk("MThd", header);
    for (const Bytes& body : bodies) {
        Bytes track_chunk = chunk("MTrk", body);
        out.insert(out.end(), track_chunk.begin(), track_chunk.end());
    }
    return out;
}

namespace {

// The tests' files live in a folder of this process's own, made fresh on
// first use and removed when the process ends. A folder named by the pid
// alone outlived its process and was found again by a later one with the
// same pid (pids wrap at 32,768, soon on a busy machine), its FIFO and
// folders still there: a write into the FIFO blocked, a fresh folder failed.
struct TestFolder {
    std::filesystem::path path;
    pid_t owner = 0; // a forked child that exits must not remove it

    ~TestFolder() {
        std::error_code ignored;
        if (owner == getpid())
            std::filesystem::remove_all(path, ignored);
    }
};

const std::filesystem::path& test_folder() {
    static const TestFolder folder = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "velkaro-test-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::filesystem::filesystem_error("cannot make the tests' folder", pattern,
                                                    std::error_code(errno, std::generic_category()));
        return TestFolder{pattern, getpid()};
    }();
    return folder.path;
}

} // namespace

std::string write_temp_file(const std::string& name, const Bytes& bytes) {
    std::filesystem::path path = test_folder() / name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path.string();
}
