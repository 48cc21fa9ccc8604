/*
 * Reads the raw descriptors of one USB device through an opened device access and keeps every
 * failure as a note beside whatever could be read. A caller enters through the reader, which
 * starts one background thread per registry entry and lets later callers for the same entry wait
 * on that same read. The thread runs the full sequence: device descriptor first, because its bytes
 * decide which configurations, BOS and strings are asked for next. Where the device cannot be
 * opened or gives no full device descriptor, one built from registry properties takes its place.
 * Control requests share one deadline, while each caller also waits against a deadline of its own.
 */
#include "kalvera_macos/usb_device.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "kalvera_descriptors/config.hpp"
#include "kalvera_descriptors/strings.hpp"
#include "kalvera_i18n/language.hpp"
#include "kalvera_macos/capture/registry_values.hpp"
#include "kalvera_platform/os.hpp"

namespace kalvera_macos::usb_device {
namespace {

using kalvera_i18n::pick;
using kalvera_platform::types::descriptor::DescriptorKind;
using kalvera_platform::types::descriptor::DescriptorReadNote;
using kalvera_platform::types::descriptor::RawStringDescriptor;

// These names end up in the text of errors and notes, so changing one changes messages that the
// tests compare word for word.
constexpr std::string_view kDeviceRequest = "DeviceRequest(GET_DESCRIPTOR)";
constexpr std::string_view kConfigurationPtr = "GetConfigurationDescriptorPtr";

// Reads a little-endian 16-bit value, with bytes past the end counted as zero, so no caller has to
// check the size first. Bytes 34 12 give 0x1234. A two-byte configuration copy read at offset 2
// gives 0, which configuration() then rejects as too short.
std::uint16_t le16(std::span<const std::uint8_t> bytes, std::size_t at) {
    const std::uint16_t lo = at < bytes.size() ? bytes[at] : 0;
    const std::uint16_t hi = at + 1 < bytes.size() ? bytes[at + 1] : 0;
    return static_cast<std::uint16_t>(lo | (hi << 8));
}

void note(RawDescriptors& out, DescriptorKind kind, std::string message) {
    out.notes.push_back(DescriptorReadNote{kind, std::move(message)});
}

}  // namespace

std::expected<UsbDevice, MacError> UsbDevice::open(usb_access::DeviceAccess& access, const iokit::IoObject& entry) {
    auto device = access.open(entry.entry());
    if (!device) {
        // The stage tells which of the two system calls refused, and the error names that call
        // together with its code.
        const auto operation = device.error().stage == usb_access::OpenStage::PlugIn
                                   ? std::string_view("IOCreatePlugInInterfaceForService")
                                   : std::string_view("QueryInterface(IOUSBDeviceInterface)");
        return std::unexpected(MacError::io_kit(operation, device.error().code));
    }
    // Access may succeed and still hand over no device. That case becomes an error here, so a
    // UsbDevice built by open() holds a non-null device and the other methods can use device_
    // unchecked.
    if (!*device) return std::unexpected(MacError::io_kit("IOCreatePlugInInterfaceForService", -1));
    return UsbDevice(std::move(*device));
}

// Sends one standard GET_DESCRIPTOR request and returns the bytes that arrived. A short answer
// counts as success, so callers must check the size before they rely on a field.
std::expected<std::vector<std::uint8_t>, MacError> UsbDevice::get_descriptor(std::uint8_t type, std::uint8_t index,
                                                                             std::uint16_t language,
                                                                             std::uint16_t length) {
    using namespace std::chrono;
    auto timeout = budget_.per_request;
    // A deadline of time_point::max() means there is none, and the per-request limit then applies
    // alone. Otherwise the smaller of the two wins: with 300 ms left and 1000 ms per request, the
    // request gets 300 ms.
    if (budget_.deadline != steady_clock::time_point::max()) {
        const auto left = duration_cast<milliseconds>(budget_.deadline - steady_clock::now());
        timeout = std::min(timeout, left);
    }
    // Once the deadline has passed nothing is sent, and the error carries the same code as a real
    // transaction time-out. The cast to milliseconds cuts off fractions, so less than 1 ms left
    // already counts as expired.
    if (timeout.count() <= 0)
        return std::unexpected(MacError::io_kit(kDeviceRequest, registry::kUsbTransactionTimeout));
    // 0x80 marks a device-to-host standard request and 6 is GET_DESCRIPTOR. The descriptor type
    // goes in the high byte and the index in the low byte: type 3 with index 2 gives 0x0302.
    const usb_access::ControlRequest request{0x80, 6, static_cast<std::uint16_t>((type << 8) | index), language};
    std::vector<std::uint8_t> buffer(length, 0);
    auto delivered = device_->device_request(request, buffer, timeout);
    if (!delivered) return std::unexpected(MacError::io_kit(kDeviceRequest, delivered.error()));
    // The buffer starts at the full requested length, so it is cut to what was delivered. Without
    // this, zero padding would look like descriptor data.
    buffer.resize(std::min<std::size_t>(*delivered, length));
    return buffer;
}

// Takes the configuration from the copy the system holds, not by a control request, so the budget
// plays no part here. The returned vector owns its bytes.
std::expected<std::vector<std::uint8_t>, MacError> UsbDevice::configuration(std::uint8_t index) {
    auto copy = device_->configuration_descriptor(index);
    if (!copy) return std::unexpected(MacError::io_kit(kConfigurationPtr, copy.error()));
    const std::uint16_t total = le16(*copy, 2);
    // A configuration header is 9 bytes long, so a total of 8 or less cannot be valid. The result
    // can still be shorter than 9 bytes when the copy itself is cut off after a plausible total.
    if (total <= 8) {
        return std::unexpected(MacError::invalid_argument(
            kConfigurationPtr, fmt::format(fmt::runtime(pick("wTotalLength {} ist kürzer als der Kopf",
                                                             "wTotalLength {} is shorter than the header")),
                                           total)));
    }
    // Never past the bytes the copy holds, whatever wTotalLength claims.
    const std::size_t n = std::min<std::size_t>(total, copy->size());
    return std::vector<std::uint8_t>(copy->begin(), copy->begin() + static_cast<std::ptrdiff_t>(n));
}

// Builds the device descriptor from registry properties alone, so it works when the device does
// not open or answer. The key set is static and is built once, on the first call.
std::vector<std::uint8_t> registry_device_descriptor(const iokit::IoObject& entry) {
    static const iokit::KeySet kKeys(capture::kCaptureKeys);
    const auto props = entry.properties(kKeys);
    return capture::descriptor_info_from(props).raw;
}

// Has no error result: each failed step adds a note and the next step still runs. Callers
// therefore have to look at the notes to tell an absent part from one that could not be read.
RawDescriptors read_all(usb_access::DeviceAccess& access, const iokit::IoObject& entry, const RequestBudget& budget) {
    RawDescriptors out;
    auto opened = UsbDevice::open(access, entry);
    if (!opened) {
        out.device = registry_device_descriptor(entry);
        note(out, DescriptorKind::Device, opened.error().message());
        return out;
    }
    UsbDevice& dev = *opened;
    // Must come before the first request, because get_descriptor() works out its time-out from the
    // budget stored at that moment.
    dev.set_budget(budget);

    // Device descriptor.
    if (auto d = dev.get_descriptor(kDescriptorDevice, 0, 0, kDeviceDescriptorLength); !d) {
        note(out, DescriptorKind::Device,
             d.error().message() +
                 std::string(pick("; gezeigt wird der Stand der Enumeration", "; showing the state from enumeration")));
        out.device = registry_device_descriptor(entry);
    } else if (d->size() < kDeviceDescriptorLength) {
        note(out, DescriptorKind::Device,
             fmt::format(
                 fmt::runtime(pick("Gerät lieferte {} statt 18 Bytes; gezeigt wird der Stand der Enumeration",
                                   "Device returned {} instead of 18 bytes; showing the state from enumeration")),
                 d->size()));
        // The replacement also feeds the steps below, so its configuration count, USB version and
        // string indices are used as if the device had sent them.
        out.device = registry_device_descriptor(entry);
    } else {
        out.device = std::move(*d);
    }

    // Configurations, from the system's copies.
    if (out.device.size() >= kDeviceDescriptorLength) {
        // Byte 17 is bNumConfigurations; the size check above makes it safe to index.
        const unsigned count = out.device[17];
        for (unsigned i = 0; i < count; ++i) {
            auto block = dev.configuration(static_cast<std::uint8_t>(i));
            if (block) {
                out.configurations.push_back(std::move(*block));
            } else {
                // A failed index leaves no gap in the list, so a position in out.configurations
                // need not equal the configuration index. If index 0 fails and 1 succeeds,
                // position 0 holds configuration 1.
                note(out, DescriptorKind::Configuration,
                     fmt::format(fmt::runtime(pick("Konfiguration {}: {}", "Configuration {}: {}")), i,
                                 block.error().message()));
            }
        }
    }

    // BOS, for devices newer than USB 2.0.
    if (out.device.size() >= 4 && le16(out.device, 2) > 0x0200) {
        // The header is fetched first only to learn the total length in bytes 2 and 3; the second
        // request then asks for the whole block. The version test before it is strict: 0x0200
        // sends nothing, 0x0201 does.
        auto header = dev.get_descriptor(kDescriptorBos, 0, 0, kBosHeaderLength);
        if (!header) {
            note(out, DescriptorKind::Bos, header.error().message());
        } else if (header->size() < 4 || le16(*header, 2) < 6) {
            note(out, DescriptorKind::Bos,
                 MacError::invalid_argument(kDeviceRequest,
                                            std::string(pick("BOS-Kopf ohne brauchbare Gesamtlänge",
                                                             "BOS header without a usable total length")))
                     .message());
        } else if (auto body = dev.get_descriptor(kDescriptorBos, 0, 0, le16(*header, 2)); body) {
            // Stored at whatever length it arrived, even if that is less than the header
            // announced.
            out.bos = std::move(*body);
        } else {
            note(out, DescriptorKind::Bos, body.error().message());
        }
    }

    // Languages.
    std::uint16_t language = kFallbackLanguage;
    if (auto zero = dev.get_descriptor(kDescriptorString, 0, 0, kStringRequestLength); !zero) {
        note(out, DescriptorKind::String, "LANGIDs: " + zero.error().message());
    } else {
        // The list has to be parsed before the next line moves the bytes away.
        auto ids = kalvera_descriptors::strings::parse_language_ids(*zero);
        out.strings.push_back(RawStringDescriptor{0, 0, std::move(*zero)});
        if (ids) {
            out.language_ids = std::move(*ids);
            // The first listed language is used for all strings below. With an empty or unparsable
            // list the fallback language stays in force.
            if (!out.language_ids.empty()) language = out.language_ids.front();
        }
    }

    // String indices in order of discovery, distinct and non-zero.
    std::vector<std::uint8_t> indices;
    // Index 0 in a descriptor means that no string exists. The linear search keeps the order of
    // discovery, which decides which strings fall under the cap.
    const auto add = [&](std::uint8_t index) {
        if (index != 0 && std::find(indices.begin(), indices.end(), index) == indices.end()) indices.push_back(index);
    };
    // Bytes 14 to 16 are iManufacturer, iProduct and iSerialNumber.
    for (std::size_t at : {14U, 15U, 16U})
        if (out.device.size() > at) add(out.device[at]);
    for (const auto& block : out.configurations) {
        auto tree = kalvera_descriptors::config::parse_configuration(block);
        // A block that does not parse adds no indices and no note; its raw bytes stay in
        // out.configurations.
        if (!tree) continue;
        add(tree->i_configuration);
        for (const auto& group : tree->interfaces)
            for (const auto& alternate : group.alternates) add(alternate.i_interface);
    }

    // Strings.
    const std::size_t count = std::min(indices.size(), kMaxStrings);
    for (std::size_t i = 0; i < count; ++i) {
        const auto index = indices[i];
        if (auto s = dev.get_descriptor(kDescriptorString, index, language, kStringRequestLength); s) {
            out.strings.push_back(RawStringDescriptor{index, language, std::move(*s)});
        } else {
            note(out, DescriptorKind::String,
                 fmt::format(fmt::runtime(pick("String-Index {}: {}", "String index {}: {}")), index,
                             s.error().message()));
        }
    }
    if (auto limited = dev.access_note())
        note(out, DescriptorKind::Device, std::string(pick(limited->german, limited->english)));
    return out;
}

// Returns bytes 7 and 8 of the first configuration, bmAttributes and bMaxPower, as raw values. A
// block starting 09 02 12 00 01 01 00 80 32 gives 0x80 and 50. The size is checked again because
// configuration() can return fewer than 9 bytes.
std::optional<std::pair<std::uint8_t, std::uint8_t>> configuration_power(usb_access::DeviceAccess& access,
                                                                         const iokit::IoObject& entry) {
    auto dev = UsbDevice::open(access, entry);
    if (!dev) return std::nullopt;
    auto block = dev->configuration(0);
    if (!block || block->size() < 9) return std::nullopt;
    return std::pair{(*block)[7], (*block)[8]};
}

namespace {

// One read that is running, shared by everyone waiting for it.
struct Flight {
    // Guards done and result. When done is true and result is empty, the read ended without
    // anything to hand out.
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    std::optional<RawDescriptors> result;
};

}  // namespace

// Held by shared_ptr from the reader and from each running thread, so a late read can still call
// finish() after the reader is gone.
struct DescriptorReader::Shared {
    std::mutex mutex;
    std::map<std::uint64_t, std::shared_ptr<Flight>> running;  // by registry entry id

    // The flight leaves the table before its waiters wake: a waiter that asks
    // again at once must start a new read, not join the one that just ended.
    void finish(std::uint64_t key, const std::shared_ptr<Flight>& flight, std::optional<RawDescriptors> result) {
        {
            std::lock_guard lock(mutex);
            // Erases the entry only if it is still this very flight, so a newer read under the
            // same key is left alone.
            if (auto it = running.find(key); it != running.end() && it->second == flight) running.erase(it);
        }
        {
            std::lock_guard lock(flight->mutex);
            flight->result = std::move(result);
            flight->done = true;
        }
        flight->cv.notify_all();
    }
};

DescriptorReader::DescriptorReader(std::shared_ptr<usb_access::DeviceAccess> access, ReadLimits limits)
    : access_(std::move(access)), limits_(limits), shared_(std::make_shared<Shared>()) {}

// Does not wait for running reads. Their threads own references to the access and the shared table
// and finish by themselves.
DescriptorReader::~DescriptorReader() = default;

// Returns the result of a new read or of one already running for the same entry. The time bound
// counts from this call, so a caller that joins late has its own full wait.
std::expected<RawDescriptors, MacError> DescriptorReader::read_descriptors(iokit::IoObject entry) {
    const auto start = std::chrono::steady_clock::now();
    const std::uint64_t key = entry.entry() ? entry.entry()->entry_id() : 0;

    std::shared_ptr<Flight> flight;
    bool starter = false;
    {
        std::lock_guard lock(shared_->mutex);
        // Looking up and filling the slot happen under one lock, so of several callers arriving
        // together exactly one becomes the starter.
        auto& slot = shared_->running[key];
        if (!slot) {
            slot = std::make_shared<Flight>();
            starter = true;
        }
        flight = slot;
    }

    if (starter) {
        // The read has to stop earlier than the caller. With a wait of 3000 ms and a margin of 300
        // ms, requests end 2700 ms after the start, which leaves time to hand over the notes.
        const RequestBudget budget{start + limits_.wait - limits_.margin, limits_.per_request};
        try {
            // Detached: a device that never answers must not hold up the caller, who
            // waits on the flight with its own deadline; the thread owns what it reads.
            std::thread([access = access_, shared = shared_, flight, key, entry = std::move(entry), budget]() mutable {
                kalvera_platform::os::name_current_thread("kalvera-descriptors");
                std::optional<RawDescriptors> result;
                try {
                    result = read_all(*access, entry, budget);
                } catch (...) {
                    // The thread ends without a result; the caller reports the time-out.
                }
                // The registry handle is given up before finish() wakes the waiters, so it is no
                // longer held by this thread when they return.
                entry.reset();
                shared->finish(key, flight, std::move(result));
            }).detach();
        } catch (const std::system_error& e) {
            // Others may already have joined this flight. Finishing it without a result wakes them
            // now instead of leaving them to wait out their limit.
            shared_->finish(key, flight, std::nullopt);
            return std::unexpected(MacError::invalid_argument(
                "read_descriptors",
                std::string(pick("Lese-Thread nicht startbar: ", "Read thread could not be started: ")) + e.what()));
        }
    }

    // The predicate covers a read that finished before the wait began as well as spurious
    // wake-ups.
    std::unique_lock lock(flight->mutex);
    const bool arrived = flight->cv.wait_until(lock, start + limits_.wait, [&] { return flight->done; });
    if (!arrived || !flight->result)
        return std::unexpected(MacError::timeout("read_descriptors", static_cast<std::uint64_t>(limits_.wait.count())));
    // Returned as a copy, made under the lock, because other callers may be reading the same
    // flight.
    return *flight->result;
}

}  // namespace kalvera_macos::usb_device
