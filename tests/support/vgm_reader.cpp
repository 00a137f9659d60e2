/*
 * Turns a VGM image into a list of register writes stamped in samples, then renders or filters
 * that list. read_vgm adds up the body's waits and gives each write the running total; vgm_replay
 * mixes both cores up to a write's stamp before applying it, so the list must stay in file order.
 * Bit 8 of a stamped register picks the register set and bit 9 the chip, which vgm_replay and
 * vgm_key_ons both decode.
 */
#include "support/vgm_reader.h"

#include <algorithm>
#include <cmath>

#include "synth/opl_synth.h"

// Little-endian, built from the top byte down: 34 12 00 00 gives 1234h. at() throws past the
// file's end.
uint32_t vgm_u32_at(const std::string& file, std::size_t at) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = value << 8 | static_cast<uint8_t>(file.at(at + static_cast<std::size_t>(i)));
    return value;
}

VgmFile read_vgm(const std::string& file) {
    VgmFile vgm;
    if (file.size() < 0x80) {
        vgm.unknown = "no header";
        return vgm;
    }
    vgm.total_samples = vgm_u32_at(file, 0x18);
    // The offset counts from its own field: a stored 100h means byte 11Ch.
    if (uint32_t loop = vgm_u32_at(file, 0x1C); loop != 0)
        vgm.loop_at = 0x1C + loop;
    vgm.loop_samples = vgm_u32_at(file, 0x20);
    vgm.ym3812_hz = vgm_u32_at(file, 0x50);
    vgm.ymf262_hz = vgm_u32_at(file, 0x5C);
    vgm.dual_ymf262 = (vgm.ymf262_hz & 0x40000000u) != 0;
    vgm.ymf262_hz &= ~0x40000000u;
    auto byte = [&file](std::size_t i) { return static_cast<uint8_t>(file.at(i)); };
    for (std::size_t at = 0x34 + vgm_u32_at(file, 0x34); at < file.size() && !vgm.ended;) {
        uint8_t command = byte(at);
        if (command == 0x5A || command == 0x5E || command == 0x5F || command == 0xAE || command == 0xAF) {
            // AFh sets both bits: AF 05 01 becomes register 305h.
            unsigned high = command == 0x5F || command == 0xAF ? 0x100 : 0, chip2 = command >= 0xAE ? 0x200 : 0;
            auto reg = static_cast<uint16_t>(chip2 | high | byte(at + 1));
            vgm.writes.push_back({at, vgm.samples, reg, byte(at + 2)});
            at += 3;
        } else if (command == 0x61) {
            vgm.samples += static_cast<uint64_t>(byte(at + 1) | byte(at + 2) << 8);
            at += 3;
        } else if (command == 0x62 || command == 0x63) {
            // One frame at 44100 Hz: 735 samples at 60 Hz, 882 at 50 Hz.
            vgm.samples += command == 0x62 ? 735 : 882;
            ++at;
        } else if (command >= 0x70 && command <= 0x7F) {
            vgm.samples += command - 0x6Fu;
            ++at;
        } else if (command == 0x66) {
            vgm.ended = true;
        } else {
            vgm.unknown = std::to_string(command) + " at " + std::to_string(at);
        }
        if (!vgm.unknown.empty())
            break;
    }
    return vgm;
}

// Each chip of a dual-chip file is a core of its own, their outputs summed.
std::vector<int16_t> vgm_replay(const std::vector<VgmWrite>& writes, uint64_t total, float level, int channels) {
    OplSynth synth[2];
    for (OplSynth& chip : synth)
        opl_synth_open(chip, OplCore::nuked, 44100);
    std::vector<float> left(total, 0.0f), right(channels == 2 ? total : 0, 0.0f);
    uint64_t done = 0;
    auto run_to = [&](uint64_t until) {
        until = std::min(until, total);
        // done moves only after both chips have mixed the same span of at most 4096 frames.
        for (; done < until; done += std::min<uint64_t>(until - done, 4096))
            for (OplSynth& chip : synth)
                opl_synth_mix(chip, left.data() + done, static_cast<uint32_t>(std::min<uint64_t>(until - done, 4096)),
                              channels == 2 ? right.data() + done : nullptr);
    };
    for (const VgmWrite& write : writes) {
        run_to(write.at_samples);
        // Register 305h goes to the second chip as 105h.
        opl_synth_write(synth[write.reg >> 9 & 1], write.reg & 0x1FF, write.value);
    }
    run_to(total);
    for (OplSynth& chip : synth)
        opl_synth_close(chip);
    auto pcm = [&](float value) {
        // Clamped before rounding, so the cast to 16 bits cannot overflow.
        return static_cast<int16_t>(std::lrint(std::clamp(value * level * 32767.0f, -32768.0f, 32767.0f)));
    };
    std::vector<int16_t> out;
    out.reserve(left.size() * static_cast<std::size_t>(channels));
    for (std::size_t i = 0; i < left.size(); ++i) {
        out.push_back(pcm(left[i]));
        if (channels == 2)
            out.push_back(pcm(right[i]));
    }
    return out;
}

std::vector<VgmWrite> vgm_key_ons(const std::vector<VgmWrite>& writes) {
    constexpr uint8_t key_on_bit = 0x20;
    bool on[36] = {};
    std::vector<VgmWrite> starts;
    for (const VgmWrite& write : writes) {
        unsigned low = write.reg & 0xFFu;
        if (low < 0xB0 || low > 0xB8)
            continue;
        // Two chips of two sets of nine: 3B8h is 8 + 3 * 9 = 35, the last place in on.
        unsigned voice = low - 0xB0 + (write.reg >> 8 & 3) * 9;
        bool now = (write.value & key_on_bit) != 0;
        // A rewrite with the key still down, as in a pitch change, starts no note.
        if (now && !on[voice])
            starts.push_back(write);
        on[voice] = now;
    }
    return starts;
}
