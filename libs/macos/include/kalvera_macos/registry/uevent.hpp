#pragma once

// The kernel's device events (uevents): what one message says, and the sources
// they are read from — the kernel's netlink socket on a live machine, a queue
// fed by hand in tests.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kalvera_macos::registry {

// One kernel device event: "ACTION@DEVPATH" followed by "KEY=VALUE" fields,
// each ended by a NUL byte.
struct Uevent {
    std::string action;   // "add", "remove", "bind", "change", …
    std::string devpath;  // below /sys, e.g. "/devices/pci0000:00/0000:00:14.0/usb1/1-2"
    std::map<std::string, std::string, std::less<>> fields;

    [[nodiscard]] std::string_view field(std::string_view key) const {
        auto it = fields.find(key);
        return it == fields.end() ? std::string_view() : std::string_view(it->second);
    }
    // An add or remove of a USB device (not of its interfaces or ports).
    [[nodiscard]] bool is_usb_device() const { return field("SUBSYSTEM") == "usb" && field("DEVTYPE") == "usb_device"; }
    friend bool operator==(const Uevent&, const Uevent&) = default;
};

// Reads one message as the kernel sends it. None for messages of the device
// manager (they start with "libudev"), for a header without "@", and for
// fields that contradict the header's action or path.
[[nodiscard]] std::optional<Uevent> parse_uevent(std::span<const char> message);

// Where uevent messages come from. `receive` waits at most `timeout` and gives
// what has arrived (possibly nothing); `wake` ends a wait early from any thread.
class UeventSource {
public:
    virtual ~UeventSource() = default;
    [[nodiscard]] virtual std::vector<std::string> receive(std::chrono::milliseconds timeout) = 0;
    virtual void wake() = 0;
};

// The kernel's uevent netlink socket; only messages the kernel itself sent are
// taken. None when the socket cannot be opened.
[[nodiscard]] std::unique_ptr<UeventSource> open_kernel_uevents();

// Messages handed in by hand (tests, recordings). Thread-safe.
class QueuedUevents final : public UeventSource {
public:
    void push(std::string message);
    std::vector<std::string> receive(std::chrono::milliseconds timeout) override;
    void wake() override;

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::string> queue_;
    bool woken_ = false;
};

}  // namespace kalvera_macos::registry
