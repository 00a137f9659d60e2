// Port reads and writes, dispatched to the device models attached by port.
// The host hears every access as it happens (reads with the value the
// device returned): the port log, the tests' exact port sequences.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

using PortReader = uint8_t (*)(uint16_t port);
using PortWriter = void (*)(uint16_t port, uint8_t value);

struct PortDevice {
    uint16_t first_port;
    uint16_t last_port;
    PortReader read;
    PortWriter write;
};

struct PortAccess {
    bool is_write;
    uint16_t port;
    uint8_t value;
    bool operator==(const PortAccess&) const = default;
};

struct PortBusState {
    std::vector<PortDevice> devices;
    // The device of the last access: a driver talks to one device in runs
    // (the FM driver reads its status port 42 times per register write).
    std::size_t last_device = 0; // an index: still safe when devices is changed directly
};
extern PortBusState& port_bus; // a member of the machine

void port_attach(const PortDevice& device);
void port_write(uint16_t port, uint8_t value);
uint8_t port_read(uint16_t port); // an unattached port reads FFh
// count reads of one port, as count calls of port_read would make them (the
// host hears them in one call); the device is asked once, since reading a port of
// the emulated hardware changes nothing and takes no emulated time.
void port_read_repeat(uint16_t port, int count);
