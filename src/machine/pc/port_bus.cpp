/*
 * Routes each port access to the device whose range holds the port, and reports it to the host
 * with the clock's time. The device used last is tried first, then the list in order of
 * attachment.
 */
#include "machine/pc/port_bus.h"

#include "machine/host.h"
#include "machine/pc/clock.h"

namespace {

bool serves(const PortDevice& device, uint16_t port) {
    return port >= device.first_port && port <= device.last_port;
}

const PortDevice* device_at(uint16_t port) {
    const PortDevice* devices = port_bus.devices.data();
    std::size_t count = port_bus.devices.size();
    // The bound is checked first, as the list may have become shorter since the index was stored.
    if (port_bus.last_device < count && serves(devices[port_bus.last_device], port))
        return &devices[port_bus.last_device];
    for (std::size_t n = 0; n < count; ++n)
        if (serves(devices[n], port)) {
            port_bus.last_device = n;
            return &devices[n];
        }
    return nullptr;
}

void tell_host(bool is_write, uint16_t port, uint8_t value, int count) {
    if (host->port_access != nullptr)
        host->port_access(is_write, port, value, count, clock_now_ms());
}

uint8_t read_device(uint16_t port) {
    const PortDevice* device = device_at(port);
    return device != nullptr && device->read != nullptr ? device->read(port) : 0xFF;
}

} // namespace

void port_attach(const PortDevice& device) { port_bus.devices.push_back(device); }

void port_write(uint16_t port, uint8_t value) {
    // Reported before the device acts, so the host hears the write ahead of any sound event it
    // causes.
    tell_host(true, port, value, 1);
    if (const PortDevice* device = device_at(port); device != nullptr && device->write != nullptr)
        device->write(port, value);
}

uint8_t port_read(uint16_t port) {
    uint8_t value = read_device(port);
    tell_host(false, port, value, 1);
    return value;
}

void port_read_repeat(uint16_t port, int count) {
    if (count <= 0)
        return;
    // For a count of 42 the device is read once and the host gets one call with 42.
    uint8_t value = read_device(port);
    tell_host(false, port, value, count);
}
