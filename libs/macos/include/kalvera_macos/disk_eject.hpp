#pragma once

// Ejecting the storage of one USB device: every whole disk found below the
// device is unmounted with all its volumes, then the physical ones are
// ejected, through the disk-arbitration seam below. A refusal reports which
// disk refused, at which step, with the arbitration status and the
// dissenter's own text; refusal_explanation turns that into one sentence.
//
// The seam: a session whose requests answer through a callback that runs only
// while the calling thread runs the session's private loop (run_slice). The
// live form on Linux asks udisks2 over D-Bus (make_udisks_arbitration).

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kalvera_i18n/language.hpp"
#include "kalvera_macos/backend.hpp"
#include "kalvera_macos/enumerator/mac_device_enumerator.hpp"
#include "kalvera_macos/error.hpp"
#include "kalvera_macos/iokit.hpp"
#include "kalvera_platform/clock.hpp"

namespace kalvera_macos::disk_eject {

using error::MacError;

// Statuses of the arbitration.
inline constexpr std::uint32_t kReturnError = 0xF8DA0001;
inline constexpr std::uint32_t kReturnBusy = 0xF8DA0002;
inline constexpr std::uint32_t kReturnExclusiveAccess = 0xF8DA0004;
inline constexpr std::uint32_t kReturnNotFound = 0xF8DA0006;
inline constexpr std::uint32_t kReturnNotPermitted = 0xF8DA0008;
inline constexpr std::uint32_t kReturnNotPrivileged = 0xF8DA0009;
inline constexpr std::uint32_t kReturnNotReady = 0xF8DA000A;
inline constexpr std::uint32_t kReturnUnsupported = 0xF8DA000C;
// Unix error numbers travel as 0xC000 + errno.
inline constexpr std::uint32_t kUnixErrorBase = 0xC000;
[[nodiscard]] constexpr std::uint32_t unix_status(int errno_value) noexcept {
    return kUnixErrorBase + static_cast<std::uint32_t>(errno_value);
}

// The private loop mode of an eject session.
inline constexpr std::string_view kRunLoopMode = "org.kalvera.kalvera.eject";

enum class EjectStep : std::uint8_t { Unmount = 0, Eject = 1 };

// "unmount", "eject".
[[nodiscard]] std::string_view step_word(EjectStep step) noexcept;

struct Objection {
    std::uint32_t status = 0;
    std::optional<std::string> text;
    friend bool operator==(const Objection&, const Objection&) = default;
};
// What a request's callback delivers: none when nobody objected.
using Verdict = std::optional<Objection>;
using VerdictCallback = std::function<void(Verdict)>;

// One disk of a session.
class DaDisk {
public:
    virtual ~DaDisk() = default;
    // The whole disk with all its volumes.
    virtual void unmount_whole(VerdictCallback done) = 0;
    virtual void eject(VerdictCallback done) = 0;
};

// A session scheduled on the calling thread; dropping it unschedules and releases it.
class DaSession {
public:
    virtual ~DaSession() = default;
    // None when no disk has this name.
    [[nodiscard]] virtual std::unique_ptr<DaDisk> disk_from_bsd_name(const std::string& bsd_name) = 0;
    // Runs the private loop for at most `slice`, returning after one handled event.
    virtual void run_slice(std::chrono::milliseconds slice) = 0;
    // Stops waiting for the requests still unanswered: their callbacks run
    // with an objection at the next slice, or never. What the arbitration has
    // begun on the disk may still finish.
    virtual void withdraw() {}
};

class DiskArbitration {
public:
    virtual ~DiskArbitration() = default;
    // A session on the calling thread, using the private loop `mode`; none when it cannot be created.
    [[nodiscard]] virtual std::unique_ptr<DaSession> create_session(std::string_view mode) = 0;
};

struct WholeDisk {
    std::string bsd_name;
    // Sits on another medium (a disk synthesised on a partition), not directly on the device.
    bool stacked = false;
    friend bool operator==(const WholeDisk&, const WholeDisk&) = default;
};

struct DiskEjectReport {
    struct Ejected {
        std::vector<std::string> disks;
        friend bool operator==(const Ejected&, const Ejected&) = default;
    };
    struct NoWholeDisk {
        friend bool operator==(const NoWholeDisk&, const NoWholeDisk&) = default;
    };
    struct Refused {
        std::string disk;
        EjectStep step = EjectStep::Unmount;
        std::uint32_t status = 0;
        std::optional<std::string> message;
        friend bool operator==(const Refused&, const Refused&) = default;
    };
    std::variant<Ejected, NoWholeDisk, Refused> value;
    friend bool operator==(const DiskEjectReport&, const DiskEjectReport&) = default;
};

struct EjectLimits {
    std::int64_t request_timeout_ms = 60'000;
    std::chrono::milliseconds slice{100};
};

// The whole disks below a device entry, in discovery order.
[[nodiscard]] std::vector<WholeDisk> whole_disks_of(const iokit::IoObject& device);

// Unmounts (stacked disks first), then ejects the disks that are not stacked.
// `clock` times each request's wait (its steady time). Once `stop` is
// requested, the request waited for is withdrawn and the run ends with the
// time-out of that request after the time it was waited for.
[[nodiscard]] std::expected<DiskEjectReport, MacError> eject_disks(DiskArbitration& arbitration,
                                                                   const std::vector<WholeDisk>& disks,
                                                                   const kalvera_platform::Clock& clock,
                                                                   EjectLimits limits = {},
                                                                   const std::stop_token& stop = {});

// The sentence for a refusal, in the given language / the UI language.
[[nodiscard]] std::string refusal_explanation(kalvera_i18n::UiLanguage lang, std::uint32_t status,
                                              const std::optional<std::string>& text);
[[nodiscard]] std::string refusal_explanation(std::uint32_t status, const std::optional<std::string>& text);

// Finds the device by instance id and ejects every whole disk below it.
class DiskEjector {
public:
    // `clock` must outlive the ejector.
    DiskEjector(Backend backend, std::shared_ptr<DiskArbitration> arbitration,
                const kalvera_platform::Clock& clock = kalvera_platform::system_clock(), EjectLimits limits = {});

    // Blocks until done, at most the request time-out per request, or until
    // `stop` is requested (see eject_disks).
    [[nodiscard]] std::expected<DiskEjectReport, MacError> eject_usb_device(std::string_view instance_id,
                                                                            const std::stop_token& stop = {});

private:
    enumerator::MacDeviceEnumerator enumerator_;
    std::shared_ptr<DiskArbitration> arbitration_;
    const kalvera_platform::Clock* clock_;
    EjectLimits limits_;
};

// udisks2 over D-Bus: unmounting unmounts every mounted file system of the
// disk and its partitions, ejecting powers the drive off (or ejects its
// medium where it cannot be powered off). `bus_address` empty: the system bus.
// Where the bus or udisks2 cannot be reached, every request objects with
// kReturnUnsupported and a sentence that says so.
[[nodiscard]] std::shared_ptr<DiskArbitration> make_udisks_arbitration(std::string bus_address = {});

// An arbitration that objects to every request with kReturnUnsupported and
// the given sentence (German, English): for a bus that is not this machine's.
[[nodiscard]] std::shared_ptr<DiskArbitration> make_absent_arbitration(std::string why_de, std::string why_en);

}  // namespace kalvera_macos::disk_eject
