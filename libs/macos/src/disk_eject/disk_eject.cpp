/*
 * Ejects the disks of one USB device. DiskEjector looks up the device's registry entry,
 * whole_disks_of collects the whole disks below it, and eject_disks sends the unmount requests for
 * them before the first eject request. run_request turns each callback-based request into a wait
 * that ends with a verdict, a stop or the deadline. The Absent classes at the end implement the
 * same interfaces but answer each request at once with an unsupported objection.
 */
#include "kalvera_macos/disk_eject.hpp"

#include <fmt/format.h>

#include <utility>

#include "kalvera_platform/os.hpp"

namespace kalvera_macos::disk_eject {

namespace {

constexpr unsigned kMaxDepth = 32;
constexpr std::uint32_t kUnixMask = 0x3FFF;

// The name in quotes with quotes, backslashes and control bytes escaped.
std::string escaped(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\0':
                out += "\\0";
                break;
            default:
                if (b < 0x20 || b == 0x7F) {
                    out += fmt::format("\\u{{{:x}}}", b);
                } else {
                    out += c;
                }
        }
    }
    out += '"';
    return out;
}

// The bits above the low 14 must equal kUnixErrorBase exactly; the low 14 then hold the error
// number that refusal_explanation extracts.
bool is_unix(std::uint32_t status) { return (status & ~kUnixMask) == kUnixErrorBase; }

// Empty text counts as blank too; only ASCII white space is considered.
bool blank(std::string_view text) { return text.find_first_not_of(" \t\n\r\f\v") == std::string_view::npos; }

// One request and its wait on the session's private loop.
std::expected<Verdict, MacError> run_request(DaSession& session, const std::string& bsd_name, EjectStep step,
                                             const kalvera_platform::Clock& clock, const EjectLimits& limits,
                                             const std::stop_token& stop) {
    const std::string_view operation = step == EjectStep::Unmount ? "DADiskUnmount" : "DADiskEject";
    // A C string would end at the null byte and could name a different disk, so such a name is
    // refused before the session sees it.
    if (bsd_name.find('\0') != std::string::npos) {
        return std::unexpected(MacError::invalid_argument(operation, "BSD-Name mit Nullbyte: " + escaped(bsd_name)));
    }
    auto disk = session.disk_from_bsd_name(bsd_name);
    // A missing disk is an objection and not an error, which lets the unmount pass treat it as
    // nothing left to do.
    if (!disk) return Objection{kReturnNotFound, std::nullopt};
    // Nothing has been requested yet, so there is nothing to withdraw and the waited time is 0. A
    // stop is reported as a timeout, here and in the loop.
    if (stop.stop_requested()) return std::unexpected(MacError::timeout(operation, 0));
    // The slot outlives a wait that gives up: a late callback still finds it.
    auto slot = std::make_shared<std::optional<Verdict>>();
    VerdictCallback record_verdict = [slot](Verdict verdict) { *slot = std::move(verdict); };
    if (step == EjectStep::Unmount) {
        disk->unmount_whole(std::move(record_verdict));
    } else {
        disk->eject(std::move(record_verdict));
    }
    const std::int64_t asked = clock.steady_ms();
    const std::int64_t deadline = asked + limits.request_timeout_ms;
    for (;;) {
        // There are two levels of optional: an empty slot means no answer yet, while an empty
        // verdict inside it means consent. The slot is read before the stop and deadline tests, so
        // an answer that has already arrived wins over both, even one delivered during the request
        // call itself.
        if (auto verdict = std::exchange(*slot, std::nullopt)) return std::move(*verdict);
        if (stop.stop_requested()) {
            session.withdraw();
            const std::int64_t waited = clock.steady_ms() - asked;
            // Clamped at 0, because the cast would turn a negative difference into a huge unsigned
            // number.
            return std::unexpected(MacError::timeout(operation, waited > 0 ? static_cast<std::uint64_t>(waited) : 0));
        }
        if (clock.steady_ms() >= deadline) {
            return std::unexpected(MacError::timeout(operation, static_cast<std::uint64_t>(limits.request_timeout_ms)));
        }
        // The slice length limits how long a stop or a passed deadline can go unnoticed while this
        // runs.
        session.run_slice(limits.slice);
    }
}

}  // namespace

std::string_view step_word(EjectStep step) noexcept { return step == EjectStep::Unmount ? "unmount" : "eject"; }

std::vector<WholeDisk> whole_disks_of(const iokit::IoObject& device) {
    std::vector<WholeDisk> disks;
    for (const auto& media : device.descendants(kMaxDepth)) {
        if (!media.conforms_to("IOMedia")) continue;
        const auto props = media.properties({"Whole", "BSD Name"});
        const auto whole = props.find("Whole");
        const auto name = props.find("BSD Name");
        if (whole == props.end() || name == props.end()) continue;
        const bool* is_whole = whole->second.as_bool();
        const std::string* bsd = name->second.as_string();
        // Both properties must have the expected type, and "Whole" must be true; other media, such
        // as partitions, are left out.
        if (is_whole == nullptr || !*is_whole || bsd == nullptr) continue;
        bool stacked = false;
        iokit::IoObject at = media.parent();
        for (unsigned step = 0; step < kMaxDepth && !at.is_null(); ++step) {
            // The climb ends at the nearest USB device, so media above that device cannot make
            // this disk stacked. Running out of parents or of the 32 steps also leaves it
            // unstacked.
            if (at.conforms_to("IOUSBHostDevice")) break;
            if (at.conforms_to("IOMedia")) {
                stacked = true;
                break;
            }
            at = at.parent();
        }
        disks.push_back(WholeDisk{*bsd, stacked});
    }
    return disks;
}

std::expected<DiskEjectReport, MacError> eject_disks(DiskArbitration& arbitration, const std::vector<WholeDisk>& disks,
                                                     const kalvera_platform::Clock& clock, EjectLimits limits,
                                                     const std::stop_token& stop) {
    if (disks.empty()) return DiskEjectReport{DiskEjectReport::NoWholeDisk{}};
    auto session = arbitration.create_session(kRunLoopMode);
    if (!session) return std::unexpected(MacError::io_kit("DASessionCreate", -1));

    // Stacked disks lie on top of other media, so they are unmounted first; otherwise the order
    // given is kept. With disk2, disk3 (stacked) and disk4 the order is disk3, disk2, disk4. The
    // pointers refer to the caller's vector, which must not change meanwhile.
    std::vector<const WholeDisk*> unmount_order;
    for (const auto& disk : disks) {
        if (disk.stacked) unmount_order.push_back(&disk);
    }
    for (const auto& disk : disks) {
        if (!disk.stacked) unmount_order.push_back(&disk);
    }
    for (const WholeDisk* disk : unmount_order) {
        auto verdict = run_request(*session, disk->bsd_name, EjectStep::Unmount, clock, limits, stop);
        if (!verdict) return std::unexpected(std::move(verdict.error()));
        if (!*verdict || (*verdict)->status == kReturnNotFound) continue;  // gone already: nothing to unmount
        // The first real objection ends the whole run, so no eject request is sent unless the
        // unmount pass got through all disks.
        return DiskEjectReport{
            DiskEjectReport::Refused{disk->bsd_name, EjectStep::Unmount, (*verdict)->status, (*verdict)->text}};
    }
    for (const auto& disk : disks) {
        // A stacked disk gets no eject request of its own; only the disks beneath are ejected.
        if (disk.stacked) continue;
        auto verdict = run_request(*session, disk.bsd_name, EjectStep::Eject, clock, limits, stop);
        if (!verdict) return std::unexpected(std::move(verdict.error()));
        if (!*verdict) continue;
        return DiskEjectReport{
            DiskEjectReport::Refused{disk.bsd_name, EjectStep::Eject, (*verdict)->status, (*verdict)->text}};
    }
    DiskEjectReport::Ejected ejected;
    // The report names all the disks passed in, including stacked ones that were only unmounted.
    for (const auto& disk : disks) ejected.disks.push_back(disk.bsd_name);
    return DiskEjectReport{std::move(ejected)};
}

std::string refusal_explanation(kalvera_i18n::UiLanguage lang, std::uint32_t status,
                                const std::optional<std::string>& text) {
    using kalvera_i18n::pick;
    // A refusal can arrive as a wrapped error number or as a plain return code. The number may be
    // compared only in the first form, since the low bits of another code could happen to equal
    // 16.
    const bool unix_form = is_unix(status);
    const std::uint32_t number = status & kUnixMask;
    std::string_view base;
    if ((unix_form && (number == 1 || number == 13)) || status == kReturnNotPermitted ||
        status == kReturnNotPrivileged) {
        base = pick(lang, "macOS erlaubt das Auswerfen dieses Datenträgers nicht.",
                    "macOS does not allow this disk to be ejected.");
    } else if ((unix_form && number == 16) || status == kReturnBusy) {
        base = pick(lang,
                    "Ein Programm hat noch Dateien auf diesem Datenträger geöffnet. Schließen Sie sie und versuchen "
                    "Sie es erneut.",
                    "An application still has files open on this disk. Close them and try again.");
    } else if (status == kReturnExclusiveAccess) {
        base = pick(lang, "Ein Programm verwendet den Datenträger exklusiv, etwa für eine Reparatur oder ein Backup.",
                    "An application is using the disk exclusively, for example for a repair or a backup.");
    } else {
        base = pick(lang, "macOS hat das Auswerfen abgelehnt.", "macOS refused to eject the disk.");
    }
    std::optional<std::string> detail = text;
    // The error number's text fills in only when no text was supplied. A supplied but blank text
    // is not replaced, and the message then ends with the status code.
    if (!detail && unix_form) detail = kalvera_platform::os::errno_text(static_cast<int>(number));
    if (detail && !blank(*detail)) {
        return fmt::format("{}{}{}", base, pick(lang, " Meldung des Systems: ", " System message: "), *detail);
    }
    // The width of ten includes the prefix, so a status of 0x1f is shown as 0x0000001f. The
    // opening bracket comes from the picked text.
    return fmt::format("{}{}{:#010x})", base, pick(lang, " (Code ", " (code "), status);
}

std::string refusal_explanation(std::uint32_t status, const std::optional<std::string>& text) {
    return refusal_explanation(kalvera_i18n::language(), status, text);
}

// Only the address of the clock is kept, so the clock must outlive the ejector.
DiskEjector::DiskEjector(Backend backend, std::shared_ptr<DiskArbitration> arbitration,
                         const kalvera_platform::Clock& clock, EjectLimits limits)
    : enumerator_(std::move(backend), clock), arbitration_(std::move(arbitration)), clock_(&clock), limits_(limits) {}

std::expected<DiskEjectReport, MacError> DiskEjector::eject_usb_device(std::string_view instance_id,
                                                                       const std::stop_token& stop) {
    auto device = enumerator_.find_device_service(instance_id);
    if (!device) return std::unexpected(std::move(device.error()));
    const auto disks = whole_disks_of(*device);
    // The disk names are already copied, so the registry entry can be released before the possibly
    // long wait for the requests.
    device->reset();
    return eject_disks(*arbitration_, disks, *clock_, limits_, stop);
}

namespace {

class AbsentDisk final : public DaDisk {
public:
    explicit AbsentDisk(std::string text) : text_(std::move(text)) {}
    // The callback runs before this method returns, so run_request finds the verdict on its first
    // pass and never has to wait.
    void unmount_whole(VerdictCallback done) override { done(Objection{kReturnUnsupported, text_}); }
    void eject(VerdictCallback done) override { done(Objection{kReturnUnsupported, text_}); }

private:
    std::string text_;
};

class AbsentSession final : public DaSession {
public:
    AbsentSession(std::string de, std::string en) : de_(std::move(de)), en_(std::move(en)) {}
    std::unique_ptr<DaDisk> disk_from_bsd_name(const std::string&) override {
        // Both languages are carried down to this point, and one is picked each time a disk object
        // is made.
        return std::make_unique<AbsentDisk>(std::string(kalvera_i18n::pick(de_, en_)));
    }
    void run_slice(std::chrono::milliseconds) override {}

private:
    std::string de_;
    std::string en_;
};

class AbsentArbitration final : public DiskArbitration {
public:
    AbsentArbitration(std::string de, std::string en) : de_(std::move(de)), en_(std::move(en)) {}
    std::unique_ptr<DaSession> create_session(std::string_view) override {
        return std::make_unique<AbsentSession>(de_, en_);
    }

private:
    std::string de_;
    std::string en_;
};

}  // namespace

// With this arbitration eject_disks ends at its first unmount request and reports a refusal
// carrying the given reason. A device without whole disks is still reported as such, because that
// test comes before the session is created.
std::shared_ptr<DiskArbitration> make_absent_arbitration(std::string why_de, std::string why_en) {
    return std::make_shared<AbsentArbitration>(std::move(why_de), std::move(why_en));
}

}  // namespace kalvera_macos::disk_eject
