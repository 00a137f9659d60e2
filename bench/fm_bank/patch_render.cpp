// Renders FM patches the way the player's driver programs them, without
// building the player: the tuning scripts try many patch values quickly.
// The chip cores, gain and DC block follow the player's FM sound source.
//
// Build: g++ -O2 -std=c++20 -o patch_render patch_render.cpp $(pkg-config --cflags --libs adplug)
// Usage: patch_render nuked|mame GAIN < script > samples.f32  (mono float32, 44.1 kHz)
// Script lines:
//   reset                    the chip zeroed as the player's reset leaves it
//   reg R V                  one register write (hex)
//   patch B0 .. B10          the patch (hex bytes, bank order) for the next notes
//   on VOICE NOTE VELOCITY   program the voice from the patch and key it on
//   off VOICE NOTE           key off
//   wait MS                  render MS milliseconds
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

extern "C" {
#include <adplug/fmopl.h>
#include <adplug/nukedopl.h>
}

namespace {

constexpr uint32_t rate = 44100;
const uint16_t offsets[9] = {0, 1, 2, 8, 9, 10, 16, 17, 18};
const uint16_t fnumbers[12] = {343, 363, 385, 408, 432, 458, 485, 514, 544, 577, 611, 647};

struct Chip {
    bool nuked = true;
    opl3_chip n{};
    FM_OPL *m = nullptr;
    float gain = 1;
    float dc_in = 0, dc_out = 0;

    // as the player: with every OPL2 operator at full attenuation the
    // output is 0, not the core's residue of negative zeros
    bool silent() const {
        for (int i = 0; i < 18; ++i)
            if (n.slot[i].eg_out < 0x180)
                return false;
        return true;
    }
    void write(uint8_t reg, uint8_t value) {
        if (nuked) {
            OPL3_WriteReg(&n, reg, value);
        } else {
            OPLWrite(m, 0, reg);
            OPLWrite(m, 1, value);
        }
    }
    void render(uint32_t count, std::vector<float> &out) {
        for (uint32_t i = 0; i < count; ++i) {
            int16_t s;
            if (nuked) {
                int16_t stereo[2];
                OPL3_GenerateResampled(&n, stereo);
                s = silent() ? 0 : stereo[0];
            } else {
                YM3812UpdateOne(m, &s, 1);
            }
            float in = s * gain / 32768.0f;
            dc_out = in - dc_in + 0.9986f * dc_out;
            dc_in = in;
            out.push_back(dc_out);
        }
    }
    void reset() {
        if (nuked) {
            OPL3_Reset(&n, rate);
        } else {
            if (m == nullptr)
                m = OPLCreate(OPL_TYPE_YM3812, 3579545, rate);
            OPLResetChip(m);
        }
        for (unsigned r = 1; r <= 0xF5; ++r)
            write(static_cast<uint8_t>(r), 0);
        write(0x01, 0x20);
        dc_in = dc_out = 0;
    }
};

uint8_t scaled(uint8_t b, unsigned loudness) {
    unsigned volume = (63u - (b & 0x3F)) * loudness / 127;
    return static_cast<uint8_t>((b & 0xC0) | (63u - volume));
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: patch_render nuked|mame GAIN < script\n");
        return 2;
    }
    Chip chip;
    chip.nuked = std::strcmp(argv[1], "mame") != 0;
    chip.gain = std::strtof(argv[2], nullptr);
    chip.reset();
    uint8_t p[11] = {};
    std::vector<float> out;
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string op;
        in >> op;
        if (op == "reset") {
            chip.reset();
        } else if (op == "reg") {
            unsigned r, v;
            in >> std::hex >> r >> v;
            chip.write(static_cast<uint8_t>(r), static_cast<uint8_t>(v));
        } else if (op == "patch") {
            for (uint8_t &b : p) {
                unsigned v;
                in >> std::hex >> v;
                b = static_cast<uint8_t>(v);
            }
        } else if (op == "on" || op == "off") {
            unsigned voice, note, velocity = 0;
            in >> voice >> note;
            if (op == "on")
                in >> velocity;
            uint8_t o = static_cast<uint8_t>(offsets[voice]);
            if (op == "on") {
                chip.write(0x20 + o, p[0]);
                chip.write(0x60 + o, p[4]);
                chip.write(0x80 + o, p[6]);
                chip.write(0x23 + o, p[1]);
                chip.write(0x63 + o, p[5]);
                chip.write(0x83 + o, p[7]);
                chip.write(static_cast<uint8_t>(0xC0 + voice), p[10]);
                chip.write(0x43 + o, (p[10] & 1) ? scaled(p[3], velocity) : p[3]);
                chip.write(0x40 + o, scaled(p[2], velocity));
            }
            unsigned block = note / 12 > 7 ? 7 : note / 12;
            uint16_t f = fnumbers[note % 12];
            chip.write(static_cast<uint8_t>(0xA0 + voice), f & 0xFF);
            chip.write(static_cast<uint8_t>(0xB0 + voice),
                       static_cast<uint8_t>(block << 2 | f >> 8 | (op == "on" ? 0x20 : 0)));
        } else if (op == "wait") {
            unsigned ms;
            in >> ms;
            chip.render(static_cast<uint32_t>(uint64_t{ms} * rate / 1000), out);
        }
    }
    std::fwrite(out.data(), sizeof(float), out.size(), stdout);
    return 0;
}
