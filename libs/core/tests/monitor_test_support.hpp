/*
 * Builds USB topologies in memory and plays them back through the enumerator interface, so that
 * tests need no real devices. A Bus gathers controllers, hubs and devices in one private snapshot
 * through chained calls; a controller has to be added before anything is put on it, and a hub
 * before anything below it. Its snapshot() returns a numbered copy, which a test can hand to a
 * ScriptedEnumerator. That class guards its bus, failure count and call count with one mutex, so a
 * test can change them while another thread asks for snapshots.
 */
#pragma once

// Helpers of the monitoring tests: a small bus builder, a scripted device
// enumerator and a capture of log records.

#include <cstdint>
#include <deque>
#include <expected>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kalvera_platform/error.hpp"
#include "kalvera_platform/traits.hpp"
#include "kalvera_platform/types/device.hpp"
#include "kalvera_platform/types/topology.hpp"
#include "kalvera_testing/log_capture.hpp"

namespace monitor_test {

namespace dev = kalvera_platform::types::device;
namespace topo = kalvera_platform::types::topology;
namespace idn = kalvera_platform::types::identity;
namespace perr = kalvera_platform::error;

// The chain lists port numbers from the root hub downwards: key("C1", {2, 3}) is port 3 of the hub
// plugged into root port 2. An empty chain stands for the root hub itself.
inline idn::PortKey key(std::string controller, std::initializer_list<std::uint8_t> chain) {
    return idn::PortKey{std::move(controller), std::vector<std::uint8_t>(chain)};
}

// A device with a serial-based identity; its product string names it.
inline dev::UsbDevice serial_device(std::string stable_id, dev::Speed speed = dev::Speed::HighSpeed,
                                    dev::DeviceCategory category = dev::DeviceCategory::Storage) {
    dev::UsbDevice d;
    // Must come before the next line, which moves stable_id away.
    d.product = "Gerät " + stable_id;
    d.stable_id = std::move(stable_id);
    d.identity_confidence = idn::IdentityConfidence::Serial;
    d.speed = speed;
    // Both speeds are equal, so the device runs as fast as it can. A test that wants a slower link
    // has to change one of them afterwards.
    d.capable_speed = speed;
    d.category = category;
    return d;
}

// A device whose identity is bound to its port.
inline dev::UsbDevice port_bound_device(std::string stable_id, dev::Speed speed = dev::Speed::FullSpeed) {
    // Builds on serial_device and then replaces the confidence, so the product string still
    // follows the stable id.
    dev::UsbDevice d = serial_device(std::move(stable_id), speed, dev::DeviceCategory::Hid);
    d.identity_confidence = idn::IdentityConfidence::PortBound;
    return d;
}

// Takes and returns the device by value, so it can wrap another builder call directly inside
// put().
inline dev::UsbDevice with_instance_id(dev::UsbDevice d, std::string instance_id) {
    d.instance_id = std::move(instance_id);
    return d;
}

// The display name the tests hand the differ: the product string.
inline std::string product_name(const dev::UsbDevice& d) { return d.product.value_or("?"); }

// Builds snapshots: controllers with a root hub of numbered empty ports;
// devices and hubs are put at port chains (every step but the last must be a
// hub device). Port keys follow the position.
class Bus {
public:
    // The root hub gets an empty chain as its position, so its ports are keyed {1}, {2} and so on.
    // The id given here is the one later port keys must carry.
    Bus& controller(const std::string& id, std::uint8_t ports = 4, std::string name = "xHCI-Controller") {
        topo::UsbController c;
        c.controller_id = id;
        c.name = std::move(name);
        c.is_xhci = true;
        c.root_hub.instance_id = "IOUSB:" + id + ":roothub";
        c.root_hub.kind = topo::HubKind::RootHub;
        add_ports(c.root_hub, key(id, {}), ports);
        snapshot_.controllers.push_back(std::move(c));
        return *this;
    }

    // Sets the status to connected as well, so a different status for the same port has to be set
    // with status() after this call. An unknown controller or port number makes port() throw.
    Bus& put(const idn::PortKey& at, dev::UsbDevice d) {
        topo::UsbPort& p = port(at);
        p.device = kalvera_platform::Box<dev::UsbDevice>(std::move(d));
        p.status = dev::ConnectionStatus::DeviceConnected;
        return *this;
    }

    // A hub device with `ports` empty ports below it.
    Bus& hub(const idn::PortKey& at, std::string stable_id, std::uint8_t ports = 4) {
        dev::UsbDevice d = serial_device(std::move(stable_id), dev::Speed::HighSpeed, dev::DeviceCategory::Hub);
        d.is_hub = true;
        d.class_triple = {9, 0, 1};
        topo::UsbHub child;
        // Reads the id from d because the parameter was moved into it above. The product string
        // and the hub's instance id therefore share one stable id.
        child.instance_id = "hub-" + d.stable_id;
        child.kind = topo::HubKind::Usb20Hub;
        // The new ports extend the position of the hub: a hub at {2} with four ports gets {2, 1}
        // to {2, 4}.
        add_ports(child, at, ports);
        d.child_hub = kalvera_platform::Box<topo::UsbHub>(std::move(child));
        return put(at, std::move(d));
    }

    Bus& remove(const idn::PortKey& at) {
        topo::UsbPort& p = port(at);
        // The child hub is part of the device, so removing a hub also removes all that was put
        // below it. The port itself stays and can be filled again.
        p.device.reset();
        p.status = dev::ConnectionStatus::NoDeviceConnected;
        return *this;
    }

    Bus& status(const idn::PortKey& at, dev::ConnectionStatus s) {
        port(at).status = s;
        return *this;
    }

    // The port must hold a device, as nothing here checks for one. The reference points into the
    // builder, so edits show up in snapshots taken later.
    dev::UsbDevice& device_at(const idn::PortKey& at) { return *port(at).device; }

    [[nodiscard]] topo::BusSnapshot snapshot(std::uint64_t seq = 0, std::int64_t taken_at_ms = 0) const {
        // Numbering a copy leaves the builder free for further changes, so one Bus can supply a
        // series of snapshots.
        topo::BusSnapshot s = snapshot_;
        s.seq = seq;
        s.taken_at_ms = taken_at_ms;
        return s;
    }

private:
    static void add_ports(topo::UsbHub& h, const idn::PortKey& position, std::uint8_t count) {
        for (std::uint8_t n = 1; n <= count; ++n) {
            topo::UsbPort p;
            p.number = n;
            p.port_key = position;
            // Copies the hub's position and then appends the port number, so position {2} with n =
            // 3 becomes {2, 3}.
            p.port_key.port_chain.push_back(n);
            h.ports.push_back(std::move(p));
        }
        h.highest_port_number = count;
    }

    // Follows the chain from the root hub. For {2, 3} it takes ports[1], goes down into the child
    // hub of its device, then returns ports[2] there. An empty chain names no port and ends in the
    // throw at the bottom, like an unknown controller.
    topo::UsbPort& port(const idn::PortKey& at) {
        for (auto& c : snapshot_.controllers) {
            if (c.controller_id != at.controller_id) continue;
            topo::UsbHub* h = &c.root_hub;
            for (std::size_t i = 0; i < at.port_chain.size(); ++i) {
                // Port numbers start at 1 and indexes at 0. A number above the hub's port count
                // makes at() throw, and so does 0, because the unsigned subtraction wraps to a
                // huge index.
                topo::UsbPort& p = h->ports.at(at.port_chain[i] - 1U);
                if (i + 1 == at.port_chain.size()) return p;
                h = p.device->child_hub.get();
            }
        }
        throw std::out_of_range("no such port: " + at.text());
    }

    topo::BusSnapshot snapshot_;
};

// An enumerator that answers with the bus a test sets, or with a failure.
class ScriptedEnumerator final : public kalvera_platform::traits::DeviceEnumerator {
public:
    void set_bus(topo::BusSnapshot bus) {
        std::lock_guard lock(mutex_);
        bus_ = std::move(bus);
    }
    // The next `count` snapshots fail with a time-out.
    void fail_next(int count) {
        std::lock_guard lock(mutex_);
        // Replaces what is left of an earlier count and does not add to it, so fail_next(0) ends a
        // run of failures.
        failures_ = count;
    }
    [[nodiscard]] int calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

    std::expected<topo::BusSnapshot, perr::PlatformError> snapshot() override {
        std::lock_guard lock(mutex_);
        // Counted before the failure check, so failed calls show up in calls() and use up a
        // number: if the first call fails, the second returns sequence number 1002.
        ++calls_;
        if (failures_ > 0) {
            --failures_;
            return std::unexpected(perr::PlatformError{perr::PlatformError::Timeout{"snapshot", 5000}});
        }
        topo::BusSnapshot s = bus_;
        s.seq = 1000 + static_cast<std::uint64_t>(calls_);  // the monitor renumbers it
        s.taken_at_ms = 42;
        return s;
    }
    // This and read_descriptors give a fixed error. Neither touches the failure count or the call
    // count.
    std::expected<kalvera_platform::traits::HubRescan, perr::PlatformError> rescan_hub(
        const kalvera_platform::traits::HubRef&) override {
        return std::unexpected(perr::PlatformError{perr::PlatformError::DeviceDisappeared{"rescan_hub"}});
    }
    std::expected<kalvera_platform::types::descriptor::RawDescriptors, perr::PlatformError> read_descriptors(
        const idn::DeviceRef&) override {
        return std::unexpected(perr::PlatformError{perr::PlatformError::DeviceDisappeared{"read_descriptors"}});
    }

private:
    // Mutable because calls() is const and still has to lock.
    mutable std::mutex mutex_;
    topo::BusSnapshot bus_;
    int failures_ = 0;
    int calls_ = 0;
};

using LogCapture = kalvera_testing::LogCapture;

}  // namespace monitor_test
