/*
 * Builds a JSON tree by string formatting alone, from the innermost level outwards, because each
 * level takes the finished text of its children. bus_document runs the loops, wraps every device
 * in a port entry and nests the hub ports inside the hub's own device entry. Location numbers are
 * put together from the controller, root port and hub port, so a child's location extends its
 * parent's. The content depends only on the constants and loop counters, so every call returns the
 * same text.
 */
#pragma once

// A generated fixture registry document of a 200-device bus: two controllers,
// ten root ports each with a hub, nine devices behind every hub.

#include <fmt/format.h>

#include <cstdint>
#include <string>

namespace kalvera_bench {

constexpr int kControllers = 2;
// Root port and hub port numbers each get four bits of the location, so neither count may go above
// 15. Root port 16 would run into the controller's byte.
constexpr int kRootPorts = 10;  // each with a hub
constexpr int kHubPorts = 9;    // each with a device: 2 × 10 × (1 + 9) = 200 devices

// The text in below is pasted directly after the last fixed child, so it must be empty or start
// with a comma. Doubled braces in the format string print as single ones.
inline std::string device_entry(std::uint32_t loc, int n, bool hub, const std::string& below) {
    // Vendor ids of plain devices repeat after 50 numbers, while product ids differ for every n.
    const int vid = hub ? 0x2109 : 0x046d + n % 50;
    const int pid = hub ? 0x0817 : 0xc000 + n;
    // The ids appear twice, as decimal properties and inside the hex descriptor, where the low
    // byte comes first: the hub's 0x2109 is written as 0921. Both forms come from the same
    // variables, so they agree.
    return fmt::format(
        R"({{"class": "IOUSBHostDevice", "name": "Device {n}", "props": {{
      "locationID": {loc}, "idVendor": {vid}, "idProduct": {pid}, "bcdUSB": 800, "bcdDevice": 256,
      "bDeviceClass": {cls}, "bDeviceSubClass": 0, "bDeviceProtocol": 0, "bMaxPacketSize0": 9,
      "iManufacturer": 1, "iProduct": 2, "iSerialNumber": 3, "bNumConfigurations": 1,
      "kUSBVendorString": "Maker {n}", "kUSBProductString": "Product {n}", "kUSBSerialNumberString": "SN{n:08}",
      "kUSBAddress": {addr}, "kUSBCurrentConfiguration": 1, "USBSpeed": {speed}, "UsbLinkSpeed": 5000000000,
      "sessionID": 123456789, "IOCFPlugInTypes": {{"dict": {{"9dc7b780": "IOUSBLib.bundle"}}}},
      "kUSBSleepPortCurrentLimit": 900, "Built-In": false}},
    "usb": {{"device": "12012003{cls:02x}000009{vid_lo:02x}{vid_hi:02x}{pid_lo:02x}{pid_hi:02x}000101020301",
             "configurations": ["09021900010100803209040000010806500007058102000400"]}},
    "children": [
      {{"class": "IOUSBHostInterface", "name": "IOUSBHostInterface", "props": {{"bInterfaceClass": {icls},
        "bInterfaceSubClass": 6, "bInterfaceProtocol": 80, "locationID": {loc}}}}},
      {{"class": "AppleUSBHostCompositeDevice", "name": "AppleUSBHostCompositeDevice"}}{below}]}})",
        fmt::arg("n", n), fmt::arg("loc", loc), fmt::arg("vid", vid), fmt::arg("pid", pid),
        fmt::arg("cls", hub ? 9 : 0), fmt::arg("addr", n % 128 + 1), fmt::arg("speed", hub ? 4 : 3),
        fmt::arg("vid_lo", vid & 0xff), fmt::arg("vid_hi", vid >> 8), fmt::arg("pid_lo", pid & 0xff),
        fmt::arg("pid_hi", pid >> 8), fmt::arg("icls", hub ? 9 : 8), fmt::arg("below", below));
}

// The port number is written as hex in the data bytes and as decimal elsewhere: port 10 gives
// 0a000000 and Port10.
inline std::string port_entry(const char* cls, std::uint32_t loc, int number, const std::string& device) {
    return fmt::format(R"({{"class": "{}", "name": "Port{}", "props": {{"port": {{"data": "{:02x}000000"}},
        "locationID": {}, "port-status": 3, "UsbCPortNumber": {}, "kUSBWakePortCurrentLimit": 900}},
        "children": [{}]}})",
                       cls, number, number, loc, number, device);
}

inline std::string bus_document() {
    std::string controllers;
    // Counts hubs and devices across both controllers. The hub's number is taken after those of
    // its nine devices, so the first root port uses 0 to 8 for the devices and 9 for the hub, and
    // the last hub gets 199.
    int n = 0;
    for (int c = 0; c < kControllers; ++c) {
        const std::uint32_t cloc = static_cast<std::uint32_t>(0x14 + c) << 24;
        std::string root_ports;
        for (int r = 1; r <= kRootPorts; ++r) {
            const std::uint32_t rloc = cloc | (static_cast<std::uint32_t>(r) << 20);
            std::string hub_ports;
            for (int p = 1; p <= kHubPorts; ++p) {
                // Controller 1, root port 10 and hub port 9 give 0x15000000 | 0x00a00000 |
                // 0x00090000 = 0x15a90000.
                const std::uint32_t ploc = rloc | (static_cast<std::uint32_t>(p) << 16);
                if (!hub_ports.empty()) hub_ports += ",";
                hub_ports += port_entry("AppleUSB30HubPort", ploc, p, device_entry(ploc, n++, false, ""));
            }
            // The leading comma is what device_entry needs to append the hub object to its fixed
            // children.
            const std::string hub = fmt::format(
                R"(, {{"class": "AppleUSB30Hub", "name": "AppleUSB30Hub", "props": {{"kUSBHubPowerSupplyType": 2}},
                "children": [{}]}})",
                hub_ports);
            if (!root_ports.empty()) root_ports += ",";
            root_ports += port_entry("AppleUSB30XHCIPort", rloc, r, device_entry(rloc, n++, true, hub));
        }
        if (!controllers.empty()) controllers += ",";
        controllers += fmt::format(R"({{"class": "AppleUSBXHCIPCI", "name": "XHC{}", "path": "IOService:/XHC{}",
            "props": {{"locationID": {}, "UsbHostControllerProtocolRevision": "3.10"}}, "children": [{}]}})",
                                   c, c, cloc, root_ports);
    }
    return fmt::format(R"({{"name": "root", "children": [{}]}})", controllers);
}

}  // namespace kalvera_bench
