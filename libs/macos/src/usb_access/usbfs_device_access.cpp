/*
 * Gives read access to USB devices through usbfs, with the descriptors the kernel already holds as
 * a fallback. Opening a device only takes its sysfs node; the device file is opened on the first
 * request, and that is tried once. If it works, requests go to the device through an ioctl.
 * Otherwise from_copy() answers descriptor requests from memory, and access_note() explains why.
 * errno values are translated into the return codes that callers get.
 */
#include "kalvera_macos/usb_access/usbfs_device_access.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "kalvera_i18n/text/unicode.hpp"
#include "kalvera_platform/os.hpp"
#include "registry/sysfs_entry.hpp"
#include "registry/sysfs_files.hpp"

namespace kalvera_macos::usb_access {

namespace {

using registry::sysfs::UsbNode;

constexpr std::uint8_t kStandardIn = 0x80;
constexpr std::uint8_t kGetDescriptor = 6;

// A string descriptor holding a text: UTF-16LE code units, at most 255 bytes.
std::vector<std::uint8_t> string_descriptor(std::string_view text) {
    // The length byte is filled in at the end; 3 is the string descriptor type. The text "AB"
    // becomes 06 03 41 00 42 00.
    std::vector<std::uint8_t> out{0, 3};
    std::size_t pos = 0;
    while (pos < text.size()) {
        const auto unit = kalvera_i18n::text::decode_at(text, pos);
        pos += unit.length;
        char32_t cp = unit.valid ? unit.code_point : U'\uFFFD';
        std::vector<char16_t> units;
        // Code points beyond 16 bits need a surrogate pair: U+1F600 becomes D83D DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            units = {static_cast<char16_t>(0xD800 + (cp >> 10)), static_cast<char16_t>(0xDC00 + (cp & 0x3FF))};
        } else {
            units = {static_cast<char16_t>(cp)};
        }
        // The length must fit in one byte and is even here, so 254 is the most, which leaves room
        // for 126 units. Testing the whole character at once avoids ending on half a surrogate
        // pair.
        if (out.size() + 2 * units.size() > 254) break;
        for (char16_t u : units) {
            out.push_back(static_cast<std::uint8_t>(u & 0xFF));
            out.push_back(static_cast<std::uint8_t>(u >> 8));
        }
    }
    out[0] = static_cast<std::uint8_t>(out.size());
    return out;
}

class UsbfsDevice final : public Device {
public:
    // copy_ is built from node_, so node_ must not be null and has to stay declared before copy_.
    explicit UsbfsDevice(std::shared_ptr<const UsbNode> node)
        : node_(std::move(node)), copy_(registry::sysfs::split_descriptors(node_->descriptors)) {}
    ~UsbfsDevice() override {
        if (fd_ >= 0) ::close(fd_);
    }
    UsbfsDevice(const UsbfsDevice&) = delete;
    UsbfsDevice& operator=(const UsbfsDevice&) = delete;

    std::expected<std::size_t, ReturnCode> device_request(const ControlRequest& request, std::span<std::uint8_t> buffer,
                                                          std::chrono::milliseconds timeout) override {
        // Only requests that read: nothing here changes a device's state.
        if ((request.bm_request_type & 0xE0) != kStandardIn) return std::unexpected(registry::kReturnBadArgument);
        if (!tried_) open_node();
        if (fd_ < 0) return from_copy(request, buffer);
        usbdevfs_ctrltransfer transfer{};
        transfer.bRequestType = request.bm_request_type;
        transfer.bRequest = request.b_request;
        transfer.wValue = request.w_value;
        transfer.wIndex = request.w_index;
        // wLength has 16 bits, so a larger buffer is filled up to 65535 bytes at most.
        transfer.wLength = static_cast<std::uint16_t>(std::min<std::size_t>(buffer.size(), 0xFFFF));
        // usbfs waits without end for 0: a request always carries at least 1 ms.
        transfer.timeout = static_cast<std::uint32_t>(
            std::clamp<std::int64_t>(timeout.count(), 1, std::numeric_limits<std::uint32_t>::max()));
        transfer.data = buffer.data();
        int result = 0;
        // A signal can interrupt the call; the same transfer is then issued again.
        do {
            result = ::ioctl(fd_, USBDEVFS_CONTROL, &transfer);
        } while (result < 0 && errno == EINTR);
        if (result < 0) return std::unexpected(return_code_of_errno(errno));
        return std::min<std::size_t>(static_cast<std::size_t>(result), buffer.size());
    }

    // Served from the copy, so it works without opening the device file. The span points into this
    // object and is valid only while the object lives.
    std::expected<std::span<const std::uint8_t>, ReturnCode> configuration_descriptor(std::uint8_t index) override {
        if (index >= copy_.configurations.size()) return std::unexpected(registry::kReturnBadArgument);
        return copy_.configurations[index];
    }

    std::optional<AccessNote> access_note() const override {
        // There is no note before the first request or while the device file is open, since no
        // copies stand in for the device then.
        if (!tried_ || fd_ >= 0) return std::nullopt;
        const std::string node = node_->dev_node.empty() ? std::string("usbfs") : node_->dev_node.string();
        constexpr std::string_view kShownDe =
            "gezeigt werden die Kopien des Kernels (Geräte-, Konfigurations- und BOS-Deskriptor, Texte von "
            "Hersteller, Produkt und Seriennummer)";
        constexpr std::string_view kShownEn =
            "showing the kernel's copies (device, configuration and BOS descriptors; manufacturer, product and "
            "serial number strings)";
        if (open_error_ == EACCES || open_error_ == EPERM) {
            return AccessNote{fmt::format("Keine Berechtigung für {}: {}", node, kShownDe),
                              fmt::format("No permission to open {}: {}", node, kShownEn)};
        }
        return AccessNote{
            fmt::format("{} ist nicht zu öffnen ({}): {}", node, kalvera_platform::os::errno_text(open_error_),
                        kShownDe),
            fmt::format("{} cannot be opened ({}): {}", node, kalvera_platform::os::errno_text(open_error_), kShownEn)};
    }

private:
    void open_node() {
        tried_ = true;
        if (node_->dev_node.empty()) {
            open_error_ = ENOENT;
            return;
        }
        // usbfs accepts control transfers only on a descriptor opened for writing, even though the
        // requests here just read.
        fd_ = ::open(node_->dev_node.c_str(), O_RDWR | O_CLOEXEC);
        if (fd_ < 0) open_error_ = errno;
    }

    // GET_DESCRIPTOR from the kernel's copies.
    std::expected<std::size_t, ReturnCode> from_copy(const ControlRequest& request,
                                                     std::span<std::uint8_t> buffer) const {
        // The answer to requests that the copies cannot serve: the reason why opening failed,
        // reduced to not permitted or no device.
        const ReturnCode refused =
            open_error_ == EACCES || open_error_ == EPERM ? kReturnNotPermitted : registry::kReturnNoDevice;
        if (request.bm_request_type != kStandardIn || request.b_request != kGetDescriptor)
            return std::unexpected(refused);
        const auto type = static_cast<std::uint8_t>(request.w_value >> 8);
        const auto index = static_cast<std::uint8_t>(request.w_value & 0xFF);
        // Declared outside the switch because data may point into it until the copy at the end.
        std::vector<std::uint8_t> text;
        std::span<const std::uint8_t> data;
        switch (type) {
            case 1:
                if (copy_.device.size() < 18) return std::unexpected(refused);
                data = copy_.device;
                break;
            case 2:
                // A real device stalls on an unknown configuration index, so the copy answers the
                // same way.
                if (index >= copy_.configurations.size()) return std::unexpected(registry::kUsbPipeStalled);
                data = copy_.configurations[index];
                break;
            case 15:
                if (!node_->bos) return std::unexpected(refused);
                data = *node_->bos;
                break;
            case 3: {
                const std::optional<std::string>* source = nullptr;
                // Index 0 means that the device has no such string, so it must not match. If
                // fields share an index, the last match wins. The language in w_index is not
                // looked at.
                if (index != 0 && index == node_->i_manufacturer) source = &node_->manufacturer;
                if (index != 0 && index == node_->i_product) source = &node_->product;
                if (index != 0 && index == node_->i_serial_number) source = &node_->serial;
                if (!source || !*source) return std::unexpected(refused);
                text = string_descriptor(**source);
                data = text;
                break;
            }
            default:
                return std::unexpected(refused);
        }
        // A short buffer gets the beginning of the descriptor, as in a real transfer, so a caller
        // can read the header first to learn the full length.
        const std::size_t n = std::min(data.size(), buffer.size());
        if (n) std::memcpy(buffer.data(), data.data(), n);
        return n;
    }

    std::shared_ptr<const UsbNode> node_;
    registry::sysfs::DescriptorCopy copy_;
    int fd_ = -1;
    bool tried_ = false;
    int open_error_ = 0;
};

class UsbfsDeviceAccess final : public DeviceAccess {
public:
    std::expected<std::unique_ptr<Device>, OpenFailure> open(const registry::EntryPtr& entry) override {
        // Only sysfs entries with a USB node qualify. A missing permission does not fail here; it
        // shows up at the first request.
        const auto* e = dynamic_cast<const registry::sysfs::SysfsEntry*>(entry.get());
        if (!e || !e->usb()) return std::unexpected(OpenFailure{OpenStage::PlugIn, registry::kReturnUnsupported});
        return std::make_unique<UsbfsDevice>(e->usb());
    }
};

}  // namespace

// EPIPE is how the kernel reports a stalled endpoint. The codes for a device that is gone are
// merged into one, as are the two for missing rights.
ReturnCode return_code_of_errno(int error) noexcept {
    switch (error) {
        case ETIMEDOUT:
            return registry::kUsbTransactionTimeout;
        case EPIPE:
            return registry::kUsbPipeStalled;
        case ENODEV:
        case ENOENT:
        case ESHUTDOWN:
            return registry::kReturnNoDevice;
        case EACCES:
        case EPERM:
            return kReturnNotPermitted;
        case EINVAL:
            return registry::kReturnBadArgument;
        default:
            return registry::kReturnError;
    }
}

std::shared_ptr<DeviceAccess> make_usbfs_device_access() { return std::make_shared<UsbfsDeviceAccess>(); }

}  // namespace kalvera_macos::usb_access
