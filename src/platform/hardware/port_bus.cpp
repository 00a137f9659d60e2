/*
 * Routes port accesses to the attached device whose address range holds the port, and reports them
 * to an optional log and an optional observer.
 */
#include "platform/hardware/port_bus.h"

PortBusState port_bus;

namespace {

const PortDevice* device_at(uint16_t port) {
    // Where ranges overlap, the device attached first wins.
    for (const PortDevice& device : port_bus.devices)
        if (port >= device.first_port && port <= device.last_port)
            return &device;
    return nullptr;
}

} // namespace

void port_attach(const PortDevice& device) { port_bus.devices.push_back(device); }

void port_write(uint16_t port, uint8_t value) {
    if (port_bus.log != nullptr)
        port_bus.log->push_back({true, port, value});
    if (port_bus.observer != nullptr)
        port_bus.observer(true, port, value);
    if (const PortDevice* device = device_at(port); device != nullptr && device->write != nullptr)
        device->write(port, value);
}

uint8_t port_read(uint16_t port) {
    const PortDevice* device = device_at(port);
    // A port without a device or read handler yields 0xFF. The read comes before the reports
    // because they carry its result, while port_write reports before the device acts.
    uint8_t value = device != nullptr && device->read != nullptr ? device->read(port) : 0xFF;
    if (port_bus.log != nullptr)
        port_bus.log->push_back({false, port, value});
    if (port_bus.observer != nullptr)
        port_bus.observer(false, port, value);
    return value;
}
