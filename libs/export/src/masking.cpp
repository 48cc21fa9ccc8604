/*
 * Hides serial numbers, container ids and device ids in report data before it is written out.
 * mask_report_data copies the data and changes the copy: mask_hub and mask_device call each other
 * down the hub tree, while events, findings and traffic rows are handled in flat loops. Serials
 * are shortened and container ids replaced by zeros, but stable ids are hashed under one IdKey, so
 * a device mentioned in several sections still has one id throughout.
 */
#include "kalvera_export/masking.hpp"

#include <cstdlib>
#include <mutex>

#include <sodium.h>

#include "kalvera_core/identity.hpp"
#include "kalvera_i18n/text/unicode.hpp"

namespace kalvera_export::masking {

namespace topo = kalvera_platform::types::topology;

namespace {

constexpr std::string_view kSerialPrefix = "SER\xE2\x80\xA6";  // "SER…"
constexpr std::string_view kNilContainerId = "00000000-0000-0000-0000-000000000000";

bool is_continuation(unsigned char c) noexcept { return (c & 0xC0) == 0x80; }

// Byte offsets at which the characters of a valid UTF-8 text begin.
std::vector<std::size_t> char_starts(std::string_view text) {
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (!is_continuation(static_cast<unsigned char>(text[i]))) starts.push_back(i);
    return starts;
}

bool is_lower_hex(char c) noexcept { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }
bool is_word_char(char c) noexcept {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

void ensure_sodium() {
    static std::once_flag once;
    std::call_once(once, [] {
        // sodium_init answers 1 when the library is already set up, so only a negative result
        // counts as failure.
        if (sodium_init() < 0) std::abort();  // no usable random source: nothing can be masked safely
    });
}

void mask_device(kalvera_platform::types::device::UsbDevice& device, const IdKey& key) {
    if (device.serial_number) device.serial_number = mask_serial(*device.serial_number);
    if (device.instance_id) device.instance_id = mask_instance_id(*device.instance_id, true);
    if (device.container_id) device.container_id = mask_container_id(*device.container_id);
    // The raw BOS bytes carry the container id a second time; replacing the parsed field alone
    // would leave it readable there.
    if (device.bos) blank_container_ids(device.bos->raw);
    device.stable_id = key.keyed_id(device.stable_id);
    // mask_hub calls back into this function for the devices on its ports, so the recursion goes
    // as deep as the hubs are nested.
    if (device.child_hub) mask_hub(*device.child_hub, key);
}

}  // namespace

std::string mask_serial(std::string_view serial) {
    // Bytes that are not UTF-8 count as U+FFFD, as every report writes them.
    const std::string text = kalvera_i18n::text::replace_invalid_utf8(serial);
    const auto starts = char_starts(text);
    std::string out(kSerialPrefix);
    // Characters are counted, not bytes, so the cut never splits a multi-byte one. From eight
    // characters on, the last four stay: "ABCD1234" becomes "SER…1234", while the seven of
    // "ABC1234" leave just "SER…".
    if (starts.size() > 7) out += std::string_view(text).substr(starts[starts.size() - 4]);
    return out;
}

std::string mask_instance_id(std::string_view instance_id, bool mask) {
    if (!mask) return std::string(instance_id);
    // The serial is the part behind the last backslash: "USB\VID_046D&PID_C31C\ABCD12345678"
    // becomes "USB\VID_046D&PID_C31C\SER…5678". An id without a backslash, or a synthetic one,
    // comes back unchanged.
    const auto slash = instance_id.rfind('\\');
    if (slash == std::string_view::npos) return std::string(instance_id);
    if (kalvera_core::identity::is_synthetic_instance_id(instance_id)) return std::string(instance_id);
    std::string out(instance_id.substr(0, slash + 1));
    out += mask_serial(instance_id.substr(slash + 1));
    return out;
}

// The argument is ignored on purpose of the result: one nil id for all, so masked containers
// cannot be told apart by it.
std::string mask_container_id(std::string_view) { return std::string(kNilContainerId); }

void blank_container_ids(std::vector<std::uint8_t>& raw) {
    const std::size_t n = raw.size();
    if (n == 0) return;
    // The first byte is the length of the BOS header itself, so the list of capabilities starts at
    // that offset, 5 for a standard header.
    std::size_t p = raw[0];
    while (p < n) {
        const std::size_t l = raw[p];
        // Fewer than 3 bytes cannot hold length, type and capability type. Stopping here also
        // keeps a zero length from looping forever.
        if (l < 3) return;
        const std::size_t e = p + l;
        const std::size_t m = std::min(e, n);
        // Type 0x10 with capability 0x04 is a Container ID: four leading bytes, then the UUID.
        // With p = 5 and l = 20, bytes 9 to 24 are zeroed; m ends the loop early when the data is
        // cut short.
        if (p + 1 < n && raw[p + 1] == 0x10 && p + 2 < n && raw[p + 2] == 0x04 && p + 4 <= m) {
            for (std::size_t i = p + 4; i < m; ++i) raw[i] = 0;
        }
        p = e;
    }
}

IdKey IdKey::random() {
    ensure_sodium();
    IdKey key;
    randombytes_buf(key.bytes_.data(), key.bytes_.size());
    return key;
}

IdKey IdKey::from_bytes(const std::array<std::uint8_t, kBytes>& bytes) noexcept {
    IdKey key;
    key.bytes_ = bytes;
    return key;
}

std::string IdKey::keyed_id(std::string_view stable_id) const {
    static_assert(kBytes >= crypto_generichash_KEYBYTES_MIN && kBytes <= crypto_generichash_KEYBYTES_MAX);
    // A key made by from_bytes has not initialised the library, so this call cannot rely on
    // random() having run.
    ensure_sodium();
    std::array<unsigned char, crypto_generichash_BYTES_MIN> digest{};
    crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(stable_id.data()),
                       stable_id.size(), bytes_.data(), bytes_.size());
    static constexpr char kHex[] = "0123456789abcdef";
    // The first 8 digest bytes give 16 lower-case hex digits, the very shape key_ids_in_text
    // searches for. Running that over its own result would therefore hash the ids again.
    std::string out(16, '0');
    for (std::size_t i = 0; i < 8; ++i) {
        out[2 * i] = kHex[digest[i] >> 4];
        out[2 * i + 1] = kHex[digest[i] & 0xF];
    }
    return out;
}

std::string IdKey::key_ids_in_text(std::string_view text) const {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (!is_lower_hex(text[i]) || (i > 0 && is_word_char(text[i - 1]))) {
            out += text[i++];
            continue;
        }
        std::size_t end = i;
        while (end < text.size() && is_lower_hex(text[end])) ++end;
        const bool bounded = end == text.size() || !is_word_char(text[end]);
        // Only a free-standing run of exactly 16 digits is an id. In "9f8e7d6c5b4a3921 zieht 896"
        // the first run is replaced and "896" copied; a run of 17 is copied whole, never matched
        // in part.
        if (end - i == 16 && bounded) {
            out += keyed_id(text.substr(i, 16));
        } else {
            out.append(text.substr(i, end - i));
        }
        i = end;
    }
    return out;
}

void mask_hub(topo::UsbHub& hub, const IdKey& key) {
    hub.instance_id = mask_instance_id(hub.instance_id, true);
    for (auto& port : hub.ports) {
        if (port.device) mask_device(*port.device, key);
    }
}

MaskedView mask_report_data(const ReportData& data, bool mask, const IdKey& key) {
    if (!mask) return MaskedView::borrow(data);
    // Masking works on a copy, so the caller's data keeps its real ids.
    ReportData copy = data;
    if (copy.snapshot) {
        for (auto& controller : copy.snapshot->controllers) mask_hub(controller.root_hub, key);
    }
    // A hub's instance id can end in the hub's serial number like a device's.
    for (auto& hub : copy.hubs) {
        hub.hub = mask_instance_id(hub.hub, true);
        if (hub.budget) hub.budget->hub_id = mask_instance_id(hub.budget->hub_id, true);
    }
    for (auto& event : copy.events) {
        if (event.instance_id) event.instance_id = mask_instance_id(*event.instance_id, true);
        if (event.stable_id) event.stable_id = key.keyed_id(*event.stable_id);
    }
    for (auto& finding : copy.findings) {
        if (finding.device_id) finding.device_id = key.keyed_id(*finding.device_id);
        // Ids quoted in the text pass through the same keyed_id as device_id, so text and field
        // still name the same device.
        for (auto& line : finding.evidence) line.description = key.key_ids_in_text(line.description);
    }
    for (auto& row : copy.traffic_rows) {
        row.device_id = key.keyed_id(row.device_id);
        row.explanation = key.key_ids_in_text(row.explanation);
    }
    for (auto& row : copy.top_talkers) row.device_id = key.keyed_id(row.device_id);
    return MaskedView::own(std::move(copy));
}

}  // namespace kalvera_export::masking
