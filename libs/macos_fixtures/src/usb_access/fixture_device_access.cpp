/*
 * Answers USB device calls from a DeviceFixture instead of hardware. FixtureDeviceAccess finds the
 * fixture behind a registry entry and either returns its prepared open failure or wraps it in a
 * FixtureDevice. That device serves descriptors from the fixture's bytes, after giving its
 * prepared faults the chance to fail, delay or shorten the answer. Devices opened on one fixture
 * share it and its usage counters, which are updated atomically so that requests may overlap.
 */
#include "kalvera_macos/usb_access/fixture_device_access.hpp"

#include <algorithm>
#include <cstring>
#include <thread>

#include "registry/fixture_entry.hpp"

namespace kalvera_macos::usb_access {
namespace {

constexpr std::uint8_t kGetDescriptor = 6;
constexpr std::uint8_t kDeviceToHostStandardDevice = 0x80;

// An unset field matches anything: a fault with only descriptor type 3 set hits every string index
// and language, and one with no field set hits every request.
bool selects(const RequestFault& f, std::uint8_t type, std::uint8_t index, std::uint16_t language) {
    return (!f.descriptor_type || *f.descriptor_type == type) && (!f.index || *f.index == index) &&
           (!f.language || *f.language == language);
}

class FixtureDevice final : public Device {
public:
    explicit FixtureDevice(std::shared_ptr<const DeviceFixture> fixture) : fixture_(std::move(fixture)) {
        fixture_->usage->opens.fetch_add(1);
    }

    std::expected<std::size_t, ReturnCode> device_request(const ControlRequest& request, std::span<std::uint8_t> buffer,
                                                          std::chrono::milliseconds timeout) override {
        auto& usage = *fixture_->usage;
        usage.requests.fetch_add(1);
        // fetch_add returns the count before this request, so one is added to include it.
        const int running = usage.requests_running.fetch_add(1) + 1;
        int most = usage.most_requests_running.load();
        // Raises the maximum without a lock. A failed exchange reloads most, so the loop ends once
        // this thread stores its value or another has stored one at least as high.
        while (running > most && !usage.most_requests_running.compare_exchange_weak(most, running)) {
        }
        auto result = answer(request, buffer, timeout);
        // Lowered only after the answer is complete, so a request sleeping in a simulated hang
        // counts as running.
        usage.requests_running.fetch_sub(1);
        return result;
    }

    std::expected<std::span<const std::uint8_t>, ReturnCode> configuration_descriptor(std::uint8_t index) override {
        // Looked up before the range check, so a failure can be set even for an index that has no
        // configuration.
        if (auto it = fixture_->configuration_failures.find(index); it != fixture_->configuration_failures.end())
            return std::unexpected(it->second);
        if (index >= fixture_->configurations.size()) return std::unexpected(registry::kReturnBadArgument);
        const auto& block = fixture_->configurations[index];
        // The span borrows the fixture's bytes, which this device keeps alive through its shared
        // pointer; it must not be used after its owners are gone.
        return std::span<const std::uint8_t>(block.data(), block.size());
    }

private:
    std::expected<std::size_t, ReturnCode> answer(const ControlRequest& request, std::span<std::uint8_t> buffer,
                                                  std::chrono::milliseconds timeout) const {
        // The high byte is the descriptor type and the low byte the index: 0x0302 asks for type 3,
        // index 2.
        const auto type = static_cast<std::uint8_t>(request.w_value >> 8);
        const auto index = static_cast<std::uint8_t>(request.w_value & 0xFF);
        const std::uint16_t language = request.w_index;
        std::size_t limit = buffer.size();
        // The first matching fault decides and later ones are ignored, so their order matters.
        // Faults come before the check of the request kind and therefore also hit requests that
        // would otherwise stall.
        for (const auto& fault : fixture_->request_faults) {
            if (!selects(fault, type, index, language)) continue;
            if (fault.kind == RequestFault::Kind::Fail) return std::unexpected(fault.code);
            if (fault.kind == RequestFault::Kind::Hang) {
                // Blocks the calling thread for the whole timeout, as a silent device would; a
                // timeout of zero or less returns the error at once.
                if (timeout.count() > 0) std::this_thread::sleep_for(timeout);
                return std::unexpected(registry::kUsbTransactionTimeout);
            }
            limit = std::min(limit, fault.length);
            break;
        }
        if (request.bm_request_type != kDeviceToHostStandardDevice || request.b_request != kGetDescriptor)
            return std::unexpected(registry::kUsbPipeStalled);
        // Stays null when the fixture has no such descriptor, which ends in a stall below.
        const std::vector<std::uint8_t>* data = nullptr;
        switch (type) {
            case 1:
                data = &fixture_->device;
                break;
            case 2:
                if (index < fixture_->configurations.size()) data = &fixture_->configurations[index];
                break;
            case 3:
                if (auto it = fixture_->strings.find({index, language}); it != fixture_->strings.end())
                    data = &it->second;
                break;
            case 15:
                if (fixture_->bos) data = &*fixture_->bos;
                break;
            default:
                break;
        }
        if (!data) return std::unexpected(registry::kUsbPipeStalled);
        // A short answer is a success: with a 64-byte buffer, a fault length of 4 and 18 bytes of
        // data, 4 bytes are copied and 4 is returned.
        const std::size_t n = std::min(limit, data->size());
        if (n) std::memcpy(buffer.data(), data->data(), n);
        return n;
    }

    std::shared_ptr<const DeviceFixture> fixture_;
};

class FixtureDeviceAccess final : public DeviceAccess {
public:
    std::expected<std::unique_ptr<Device>, OpenFailure> open(const registry::EntryPtr& entry) override {
        // The cast gives null for a null entry or one of another type, and both end as
        // unsupported, like an entry without a USB fixture.
        auto* e = dynamic_cast<registry::fixture::FixtureEntry*>(entry.get());
        auto fixture = e ? e->usb() : nullptr;
        if (!fixture) return std::unexpected(OpenFailure{OpenStage::PlugIn, registry::kReturnUnsupported});
        // Returned before a device is built, so a refused open does not raise the opens counter.
        if (fixture->open_failure) return std::unexpected(*fixture->open_failure);
        return std::make_unique<FixtureDevice>(std::move(fixture));
    }
};

}  // namespace

std::shared_ptr<DeviceAccess> make_fixture_device_access() { return std::make_shared<FixtureDeviceAccess>(); }

}  // namespace kalvera_macos::usb_access
