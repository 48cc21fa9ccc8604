#pragma once

// Recorded device trees: a readable text that lists device folders of sysfs
// with their attributes and links, written out as a folder tree that the live
// registry can read (tests, benchmarks, replays of a recording made elsewhere).
//
//   # a comment
//   P: /devices/pci0000:00/0000:00:14.0/usb1/1-3      a device folder below sys
//   E: SUBSYSTEM=usb                                    a uevent field (also written to "uevent")
//   A: speed=480\n                                      an attribute with C escapes (\n, \\, \ooo …)
//   A: power/control=auto\n                             an attribute in a subfolder
//   H: descriptors=12 01 00 02 09 00 01 40 …           a binary attribute in hex (blanks allowed)
//   L: driver=../../../../bus/usb/drivers/hub           a symbolic link
//   N: …, S: …                                          device nodes and their /dev links: read over
//
// This is the line form of umockdev's recordings. As the kernel does, a device
// whose SUBSYSTEM is usb, block, net, power_supply or typec also gets its link
// in sys/bus/usb/devices, sys/block or sys/class/<subsystem>.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace kalvera_macos::registry {

// Writes the recording below `root` (which then holds "sys"). The error names
// the line that could not be written or read.
[[nodiscard]] std::expected<void, std::string> write_recording(std::string_view recording,
                                                               const std::filesystem::path& root);

}  // namespace kalvera_macos::registry
