#pragma once

// What the user asks the disk benchmark to measure, the facts of a mounted
// volume, the rules that refuse a run before anything touches the disk, and
// the one error type of the whole benchmark. No I/O, no state.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "kalvera_i18n/language.hpp"
#include "kalvera_platform/json/enum_words.hpp"
#include "kalvera_platform/json/write.hpp"

namespace kalvera_benchmark::safety {

// The size of one read or write.
enum class BlockSize : std::uint8_t { Small, Medium, Large };
// The order in which blocks are visited.
enum class Pattern : std::uint8_t { Sequential, Random };
enum class Direction : std::uint8_t { Read, Write };

[[nodiscard]] constexpr std::uint64_t block_bytes(BlockSize size) noexcept {
    switch (size) {
        case BlockSize::Small:
            return 4096;
        case BlockSize::Medium:
            return 131072;
        case BlockSize::Large:
            return 1048576;
    }
    return 4096;
}

// One measurement point.
struct Point {
    Pattern pattern = Pattern::Sequential;
    Direction direction = Direction::Read;
    BlockSize block_size = BlockSize::Small;
    friend bool operator==(const Point&, const Point&) = default;
};

struct BenchmarkPlan {
    std::vector<BlockSize> block_sizes;
    std::vector<Pattern> patterns;
    bool include_write = false;
    bool write_confirmed = false;
    std::uint64_t file_bytes = 0;

    // Writes are measured only when asked for and confirmed.
    [[nodiscard]] bool writes() const noexcept { return include_write && write_confirmed; }
    // All reads (pattern by pattern, each over the block sizes), then, when the
    // plan writes, the same sequence as writes.
    [[nodiscard]] std::vector<Point> points() const;

    friend bool operator==(const BenchmarkPlan&, const BenchmarkPlan&) = default;
};

// What the platform knows about one mounted volume.
struct VolumeFacts {
    std::string volume;  // the mount point; names the volume everywhere
    std::string label;
    bool is_system_drive = false;
    std::optional<std::string> usb_instance_id;
    std::optional<std::uint32_t> disk_number;
    std::uint64_t free_bytes = 0;
    std::uint64_t total_bytes = 0;
    bool read_only = false;
    bool removable = false;
    friend bool operator==(const VolumeFacts&, const VolumeFacts&) = default;
};

// Writes the nine keys of the facts into an object that the caller opened.
template <class Sink>
void write_fields(Sink& sink, const VolumeFacts& facts);

class BenchmarkError {
public:
    struct SystemDrive {
        std::string volume;
        friend bool operator==(const SystemDrive&, const SystemDrive&) = default;
    };
    struct NotUsb {
        std::string volume;
        friend bool operator==(const NotUsb&, const NotUsb&) = default;
    };
    struct InsufficientSpace {
        std::string volume;
        std::uint64_t free_mb = 0;
        std::uint64_t needed_mb = 0;
        friend bool operator==(const InsufficientSpace&, const InsufficientSpace&) = default;
    };
    struct ReadOnly {
        std::string volume;
        friend bool operator==(const ReadOnly&, const ReadOnly&) = default;
    };
    struct WriteNotConfirmed {
        friend bool operator==(const WriteNotConfirmed&, const WriteNotConfirmed&) = default;
    };
    struct EmptyPlan {
        friend bool operator==(const EmptyPlan&, const EmptyPlan&) = default;
    };
    struct DeviceRemoved {
        friend bool operator==(const DeviceRemoved&, const DeviceRemoved&) = default;
    };
    struct Cancelled {
        friend bool operator==(const Cancelled&, const Cancelled&) = default;
    };
    // A failed step: its word (already in the language of the moment it
    // failed), the volume and the platform's message.
    struct Io {
        std::string operation;
        std::string volume;
        std::string message;
        friend bool operator==(const Io&, const Io&) = default;
    };

    using Variant = std::variant<SystemDrive, NotUsb, InsufficientSpace, ReadOnly, WriteNotConfirmed, EmptyPlan,
                                 DeviceRemoved, Cancelled, Io>;

    // From any alternative; never from an error itself, so that copies and
    // moves keep their own constructors.
    template <class V, std::enable_if_t<!std::is_same_v<std::remove_cvref_t<V>, BenchmarkError> &&
                                            std::is_constructible_v<Variant, V&&>,
                                        int> = 0>
    BenchmarkError(V&& v) : value_(std::forward<V>(v)) {}

    [[nodiscard]] const Variant& value() const noexcept { return value_; }
    template <class V>
    [[nodiscard]] bool is() const noexcept {
        return std::holds_alternative<V>(value_);
    }

    [[nodiscard]] std::string text(kalvera_i18n::UiLanguage lang) const;
    // The sentence in the UI language of this moment.
    [[nodiscard]] std::string message() const;

    friend bool operator==(const BenchmarkError&, const BenchmarkError&) = default;

private:
    Variant value_;
};

// The first rule that refuses the plan on this volume, or none.
[[nodiscard]] std::optional<BenchmarkError> check(const VolumeFacts& facts, const BenchmarkPlan& plan);

// The short reason shown beside a volume that can never be measured, in the
// current UI language.
[[nodiscard]] std::optional<std::string> ineligible_reason(const VolumeFacts& facts);

}  // namespace kalvera_benchmark::safety

template <>
struct kalvera_platform::json::EnumTable<kalvera_benchmark::safety::BlockSize> {
    using E = kalvera_benchmark::safety::BlockSize;
    static constexpr std::string_view type_name = "BlockSize";
    static constexpr EnumWord<E> words[] = {
        {E::Small, "small", "Small"}, {E::Medium, "medium", "Medium"}, {E::Large, "large", "Large"}};
};

template <>
struct kalvera_platform::json::EnumTable<kalvera_benchmark::safety::Pattern> {
    using E = kalvera_benchmark::safety::Pattern;
    static constexpr std::string_view type_name = "Pattern";
    static constexpr EnumWord<E> words[] = {{E::Sequential, "sequential", "Sequential"},
                                            {E::Random, "random", "Random"}};
};

template <>
struct kalvera_platform::json::EnumTable<kalvera_benchmark::safety::Direction> {
    using E = kalvera_benchmark::safety::Direction;
    static constexpr std::string_view type_name = "Direction";
    static constexpr EnumWord<E> words[] = {{E::Read, "read", "Read"}, {E::Write, "write", "Write"}};
};

template <class Sink>
void kalvera_benchmark::safety::write_fields(Sink& sink, const VolumeFacts& facts) {
    namespace json = kalvera_platform::json;
    json::field(sink, "volume", facts.volume);
    json::field(sink, "label", facts.label);
    json::field(sink, "isSystemDrive", facts.is_system_drive);
    json::field(sink, "usbInstanceId", facts.usb_instance_id);
    json::field(sink, "diskNumber", facts.disk_number);
    json::field(sink, "freeBytes", facts.free_bytes);
    json::field(sink, "totalBytes", facts.total_bytes);
    json::field(sink, "readOnly", facts.read_only);
    json::field(sink, "removable", facts.removable);
}
