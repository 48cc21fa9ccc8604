/*
 * Plain value types for a USB4 fabric, with the declarations that turn them into JSON. A snapshot
 * holds its domains, a domain its routers and peers, a router its ports and adapters, all by
 * value, so copying a snapshot copies the whole tree. Speeds and widths pair a Kind with a raw
 * byte instead of being bare enums, so a value outside the known set is kept. Optional members
 * separate "not reported" from a reported false or zero. The EnumTable specializations at the end
 * map enumerators to their JSON words and names.
 */
#pragma once

// A USB4 fabric: its domains, the routers of each domain with their lane ports
// and protocol adapters, the links between domains, and whether USB4
// information is available at all.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kalvera_platform/json/enum_words.hpp"
#include "kalvera_platform/json/write.hpp"
#include "kalvera_platform/quality.hpp"

namespace kalvera_platform::types::usb4 {

// The protocol an adapter carries.
enum class Usb4AdapterKind : std::uint8_t { Pcie, DisplayPort, Usb3, Other };

// A lane speed; any reported value other than the three generations is kept
// raw. Written as {"kind":"gen2"} or {"kind":"unknown","raw":n}.
struct Usb4LinkSpeed {
    enum class Kind : std::uint8_t { Gen2, Gen3, Gen4, Unknown };

    // A default-constructed speed equals unknown(0); it does not stand for any generation.
    Kind kind = Kind::Unknown;
    std::uint8_t raw = 0;  // only meaningful for Unknown; zero otherwise

    // The factories keep kind and raw consistent: a named generation gets raw 0. Equality compares
    // both members, so a hand-built {Gen2, 5} would not equal gen2().
    [[nodiscard]] static constexpr Usb4LinkSpeed gen2() noexcept { return {Kind::Gen2, 0}; }
    [[nodiscard]] static constexpr Usb4LinkSpeed gen3() noexcept { return {Kind::Gen3, 0}; }
    [[nodiscard]] static constexpr Usb4LinkSpeed gen4() noexcept { return {Kind::Gen4, 0}; }
    // Stores the value as it is and does not map it to a generation, so the caller has to pick
    // gen2(), gen3() or gen4() first. unknown(7) gives {Unknown, 7}.
    [[nodiscard]] static constexpr Usb4LinkSpeed unknown(std::uint8_t raw_value) noexcept {
        return {Kind::Unknown, raw_value};
    }

    // Includes raw, so unknown(5) and unknown(6) are different speeds.
    friend bool operator==(const Usb4LinkSpeed&, const Usb4LinkSpeed&) = default;
};

// A negotiated link width, written like Usb4LinkSpeed.
struct Usb4LinkWidth {
    enum class Kind : std::uint8_t { Single, Dual, Unknown };

    // Same scheme as the speed: the default is unknown(0), neither single nor dual.
    Kind kind = Kind::Unknown;
    std::uint8_t raw = 0;  // only meaningful for Unknown; zero otherwise

    // Raw is 0 for the named widths, which keeps two equal widths equal under the member-wise
    // comparison.
    [[nodiscard]] static constexpr Usb4LinkWidth single() noexcept { return {Kind::Single, 0}; }
    [[nodiscard]] static constexpr Usb4LinkWidth dual() noexcept { return {Kind::Dual, 0}; }
    [[nodiscard]] static constexpr Usb4LinkWidth unknown(std::uint8_t raw_value) noexcept {
        return {Kind::Unknown, raw_value};
    }

    friend bool operator==(const Usb4LinkWidth&, const Usb4LinkWidth&) = default;
};

// Whether USB4 information is available. Written as {"state":"<word>"}.
enum class Usb4Availability : std::uint8_t { Available, NoUsb4Hardware, FeatureFlagOff, NotImplemented };

// The word under "state": "available", "noUsb4Hardware", "featureFlagOff", "notImplemented".
[[nodiscard]] std::string_view state_word(Usb4Availability value) noexcept;

// The enumerator names ("Gen2", "Unknown", "NoUsb4Hardware", ...), also the
// values' diagnostic texts.
[[nodiscard]] std::string_view enumerator_name(Usb4Availability value) noexcept;
[[nodiscard]] std::string_view enumerator_name(const Usb4LinkSpeed& value) noexcept;
[[nodiscard]] std::string_view enumerator_name(const Usb4LinkWidth& value) noexcept;

// A default-constructed port claims nothing: no supported speeds, both speeds and the width
// unknown with raw 0, all flags false.
struct Usb4Port {
    bool is_dfp = false;
    std::uint8_t lane0_adapter_number = 0;
    std::uint8_t lane1_adapter_number = 0;
    std::vector<Usb4LinkSpeed> supported_speeds;
    Usb4LinkSpeed current_speed;
    Usb4LinkWidth negotiated_width;
    Usb4LinkSpeed target_speed;
    bool lane_bonded = false;
    bool tbt3_compatible_mode = false;
    // Topology id of the router behind the port; empty when there is none.
    std::optional<std::vector<std::uint8_t>> downstream_topology_id;

    friend bool operator==(const Usb4Port&, const Usb4Port&) = default;
};

// The optional members have three states under ==: an empty is_tunneled is not equal to one
// holding false, and an empty rate is not equal to a rate of 0.
struct Usb4Adapter {
    Usb4AdapterKind kind = Usb4AdapterKind::Other;
    std::uint8_t adapter_number = 0;
    // Kept beside kind, so two adapters that both fall under Other can still be told apart and
    // compare unequal when this number differs.
    std::uint32_t adapter_type_raw = 0;
    std::optional<bool> is_tunneled;
    std::optional<bool> is_downstream;
    std::optional<std::uint8_t> dp_max_link_rate;
    std::optional<std::uint8_t> dp_max_link_count;
    std::optional<std::uint8_t> usb3_actual_link_rate;

    friend bool operator==(const Usb4Adapter&, const Usb4Adapter&) = default;
};

// Identity and naming members are optional, so a router can be recorded with nothing but its
// domain and topology id.
struct Usb4Router {
    std::uint32_t domain_id = 0;
    // Has the same byte-vector form as a port's downstream_topology_id, so the router behind a
    // port can be looked up by comparing the two within a domain.
    std::vector<std::uint8_t> topology_id;
    std::optional<std::string> device_instance_path;
    std::optional<std::uint16_t> vendor_id;
    std::optional<std::uint16_t> product_id;
    std::optional<std::string> vendor_name;
    std::optional<std::string> model_name;
    std::optional<std::uint64_t> uuid;
    std::optional<std::uint32_t> firmware_version;
    std::vector<Usb4Port> ports;
    std::vector<Usb4Adapter> adapters;

    friend bool operator==(const Usb4Router&, const Usb4Router&) = default;
};

// A link from one domain to another.
struct Usb4Peer {
    std::uint32_t domain_id = 0;
    std::uint8_t lane0_adapter_number = 0;
    std::optional<std::string> local_domain_uuid;
    std::optional<std::string> remote_domain_uuid;
    std::optional<std::uint16_t> max_hop_id;

    friend bool operator==(const Usb4Peer&, const Usb4Peer&) = default;
};

// Owns its routers and peers. The routers form a flat list; how they hang together follows from
// the topology ids, not from nesting.
struct Usb4Domain {
    std::uint32_t domain_id = 0;
    std::vector<Usb4Router> routers;
    std::vector<Usb4Peer> peers;

    friend bool operator==(const Usb4Domain&, const Usb4Domain&) = default;
};

// The state of the fabric at one moment.
struct Usb4DomainSnapshot {
    std::int64_t taken_at_ms = 0;
    std::vector<Usb4Domain> domains;
    bool rundown_complete = false;
    std::uint32_t unknown_events = 0;
    // Starts as Unavailable, so a snapshot that was never filled in does not pass for a measured,
    // empty fabric.
    quality::DataQuality quality = quality::DataQuality::Unavailable;
    quality::DataSource source = quality::DataSource::Usb4TraceLogging;
    std::string note;

    // Compares the time stamp, the event count and the note as well, so two snapshots of an
    // unchanged fabric taken at different times are unequal. To detect a change of the fabric
    // itself, compare the domains.
    friend bool operator==(const Usb4DomainSnapshot&, const Usb4DomainSnapshot&) = default;
};

// These templates are declared without bodies here; each sink type in use needs an instantiation
// next to the definitions, or the program does not link.
template <class Sink>
void write_json(Sink& sink, const Usb4LinkSpeed& value);
template <class Sink>
void write_json(Sink& sink, const Usb4LinkWidth& value);
template <class Sink>
void write_json(Sink& sink, Usb4Availability value);
template <class Sink>
void write_json(Sink& sink, const Usb4Port& value);
template <class Sink>
void write_json(Sink& sink, const Usb4Adapter& value);
template <class Sink>
void write_json(Sink& sink, const Usb4Router& value);
template <class Sink>
void write_json(Sink& sink, const Usb4Peer& value);
template <class Sink>
void write_json(Sink& sink, const Usb4Domain& value);
template <class Sink>
void write_json(Sink& sink, const Usb4DomainSnapshot& value);

}  // namespace kalvera_platform::types::usb4

// The specialization has to be visible before the table is first used for this enum. Each row
// holds the enumerator, its camelCase word and its name as spelled in C++.
template <>
struct kalvera_platform::json::EnumTable<kalvera_platform::types::usb4::Usb4AdapterKind> {
    using E = kalvera_platform::types::usb4::Usb4AdapterKind;
    static constexpr std::string_view type_name = "Usb4AdapterKind";
    // An enumerator added to Usb4AdapterKind needs its own row here.
    static constexpr EnumWord<E> words[] = {
        {E::Pcie, "pcie", "Pcie"},
        {E::DisplayPort, "displayPort", "DisplayPort"},
        {E::Usb3, "usb3", "Usb3"},
        {E::Other, "other", "Other"},
    };
};

template <>
struct kalvera_platform::json::EnumTable<kalvera_platform::types::usb4::Usb4LinkSpeed::Kind> {
    using E = kalvera_platform::types::usb4::Usb4LinkSpeed::Kind;
    // Names the enclosing struct rather than the enum: the speed's and the width's enums are both
    // called Kind, and the outer name tells them apart.
    static constexpr std::string_view type_name = "Usb4LinkSpeed";
    static constexpr EnumWord<E> words[] = {
        {E::Gen2, "gen2", "Gen2"},
        {E::Gen3, "gen3", "Gen3"},
        {E::Gen4, "gen4", "Gen4"},
        {E::Unknown, "unknown", "Unknown"},
    };
};

template <>
struct kalvera_platform::json::EnumTable<kalvera_platform::types::usb4::Usb4LinkWidth::Kind> {
    using E = kalvera_platform::types::usb4::Usb4LinkWidth::Kind;
    static constexpr std::string_view type_name = "Usb4LinkWidth";
    static constexpr EnumWord<E> words[] = {
        {E::Single, "single", "Single"},
        {E::Dual, "dual", "Dual"},
        {E::Unknown, "unknown", "Unknown"},
    };
};
