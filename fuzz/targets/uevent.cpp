// Fuzz target: one message of the kernel's device events (parse_uevent), as the
// live registry receives it from the netlink socket.
//
// A message the reader takes is written back in the kernel's form ("ACTION@DEVPATH"
// and "KEY=VALUE" fields, each ended by a NUL byte, ACTION and DEVPATH among
// them) and must read again to the same event.

#include <string>

#include "fuzz_check.hpp"
#include "kalvera_macos/registry/uevent.hpp"

namespace {

namespace reg = kalvera_macos::registry;

// The kernel's form of an event whose fields hold its action and path.
std::string kernel_message(const reg::Uevent& event) {
    std::string out = event.action + "@" + event.devpath;
    out.push_back('\0');
    for (const auto& [key, value] : event.fields) {
        out += key + "=" + value;
        out.push_back('\0');
    }
    return out;
}

bool has_nul(const std::string& text) { return text.find('\0') != std::string::npos; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const char> message(reinterpret_cast<const char*>(data), size);
    const auto event = reg::parse_uevent(message);
    const std::string_view text = fuzz::as_text(data, size);
    if (text.starts_with("libudev")) FUZZ_REQUIRE(!event);  // the device manager's copies are never taken
    if (!event) return 0;

    // The header's two halves, neither empty; the action ends at the first "@".
    FUZZ_REQUIRE(!event->action.empty() && !event->devpath.empty());
    FUZZ_REQUIRE(event->action.find('@') == std::string::npos);
    FUZZ_REQUIRE(!has_nul(event->action) && !has_nul(event->devpath));
    FUZZ_REQUIRE(text.find(event->action + "@" + event->devpath) != std::string_view::npos);
    for (const auto& [key, value] : event->fields) {
        FUZZ_REQUIRE(!key.empty() && key.find('=') == std::string::npos && !has_nul(key) && !has_nul(value));
    }
    // The fields never contradict the header.
    const auto action = event->field("ACTION");
    const auto devpath = event->field("DEVPATH");
    FUZZ_REQUIRE(action.empty() || action == event->action);
    FUZZ_REQUIRE(devpath.empty() || devpath == event->devpath);
    if (event->is_usb_device()) FUZZ_REQUIRE(event->field("SUBSYSTEM") == "usb");

    // Written back with ACTION and DEVPATH among the fields (as the kernel
    // sends them): the same event.
    reg::Uevent expected = *event;
    expected.fields.insert_or_assign("ACTION", event->action);
    expected.fields.insert_or_assign("DEVPATH", event->devpath);
    const std::string again = kernel_message(expected);
    const auto reread = reg::parse_uevent(std::span<const char>(again.data(), again.size()));
    FUZZ_REQUIRE(reread.has_value());
    FUZZ_REQUIRE(*reread == expected);
    return 0;
}
