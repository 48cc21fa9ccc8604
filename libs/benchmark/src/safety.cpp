/*
 * Decides whether a volume may be measured, expands a plan into its measurement points and words
 * the refusals in German or English. A plan arrives as JSON through read_plan, which checks its
 * shape only; check then weighs it against the facts of the volume and returns the first
 * objection, or nothing if the run may go ahead. The readers stop at the first fault and pass it
 * up unchanged.
 */
#include "kalvera_benchmark/safety.hpp"

#include <fmt/format.h>

#include <array>
#include <limits>

#include "kalvera_benchmark/plan_json.hpp"
#include "kalvera_platform/overloaded.hpp"

namespace kalvera_benchmark::safety {

namespace json = kalvera_platform::json;
using kalvera_i18n::UiLanguage;

namespace {
constexpr std::uint64_t mebibyte = std::uint64_t{1} << 20;
}  // namespace

// Lists all reads before any write, and within a direction runs through the sizes for each
// pattern. One size, two patterns and writes give 4 points: two reads, then two writes. Duplicates
// in the plan are kept and measured again.
std::vector<Point> BenchmarkPlan::points() const {
    std::vector<Point> out;
    if (patterns.empty() || block_sizes.empty()) return out;
    const auto append = [&](Direction direction) {
        for (const Pattern pattern : patterns)
            for (const BlockSize size : block_sizes) out.push_back(Point{pattern, direction, size});
    };
    append(Direction::Read);
    if (writes()) append(Direction::Write);
    return out;
}

// The template text follows lang, but the operation and message inside Io were worded when the
// error arose and are inserted as they are.
std::string BenchmarkError::text(UiLanguage lang) const {
    const bool en = lang == UiLanguage::English;
    return std::visit(
        kalvera_platform::Overloaded{
            [&](const SystemDrive& e) {
                return en ? fmt::format("{} is the system drive \u2014 it is not measured", e.volume)
                          : fmt::format("{} ist das Systemlaufwerk \u2014 darauf wird nicht gemessen", e.volume);
            },
            [&](const NotUsb& e) {
                return en ? fmt::format("{} is not attached to a USB device", e.volume)
                          : fmt::format("{} h\u00e4ngt an keinem USB-Ger\u00e4t", e.volume);
            },
            [&](const InsufficientSpace& e) {
                return en ? fmt::format("{} has {} MB free; {} MB are needed (twice the test file size)", e.volume,
                                        e.free_mb, e.needed_mb)
                          : fmt::format(
                                "{} hat {} MB frei; gebraucht werden {} MB (die doppelte Testdateigr\u00f6\u00dfe)",
                                e.volume, e.free_mb, e.needed_mb);
            },
            [&](const ReadOnly& e) {
                return en ? fmt::format(
                                "{} is read-only \u2014 the read test also needs a test file that is written first",
                                e.volume)
                          : fmt::format(
                                "{} ist schreibgesch\u00fctzt \u2014 auch der Lesetest braucht eine "
                                "Testdatei, die vorher geschrieben wird",
                                e.volume);
            },
            [&](const WriteNotConfirmed&) {
                return std::string(en ? "The write test needs explicit confirmation"
                                      : "Der Schreibtest braucht eine ausdr\u00fcckliche Best\u00e4tigung");
            },
            [&](const EmptyPlan&) {
                return std::string(en ? "No measurement point selected" : "Es ist kein Messpunkt gew\u00e4hlt");
            },
            [&](const DeviceRemoved&) {
                return std::string(en ? "The device was removed during the measurement"
                                      : "Das Ger\u00e4t wurde w\u00e4hrend der Messung entfernt");
            },
            [&](const Cancelled&) { return std::string(en ? "Cancelled" : "Abgebrochen"); },
            [&](const Io& e) {
                return en ? fmt::format("{} on {}: {}", e.operation, e.volume, e.message)
                          : fmt::format("{} auf {}: {}", e.operation, e.volume, e.message);
            },
        },
        value_);
}

// Uses the language set at the time of the call, so the same error can read differently after a
// switch.
std::string BenchmarkError::message() const { return text(kalvera_i18n::language()); }

// The order decides which refusal the user sees when several apply: the identity of the volume
// comes first, then space, write protection and finally the plan itself.
std::optional<BenchmarkError> check(const VolumeFacts& facts, const BenchmarkPlan& plan) {
    if (facts.is_system_drive) return BenchmarkError::SystemDrive{facts.volume};
    if (!facts.usb_instance_id) return BenchmarkError::NotUsb{facts.volume};
    // Doubling a size of 2^63 or more would wrap to a small number and let the space test pass, so
    // the need is pinned to the maximum.
    const std::uint64_t needed =
        plan.file_bytes >= (std::uint64_t{1} << 63) ? std::numeric_limits<std::uint64_t>::max() : plan.file_bytes * 2;
    // Both figures are rounded down to whole MiB for the message. A 1 GiB file on a volume with 1
    // GiB free reports 1024 free and 2048 needed.
    if (facts.free_bytes < needed)
        return BenchmarkError::InsufficientSpace{facts.volume, facts.free_bytes / mebibyte, needed / mebibyte};
    // Applies to plans that only read as well, since their test file has to be written first.
    if (facts.read_only) return BenchmarkError::ReadOnly{facts.volume};
    if (plan.include_write && !plan.write_confirmed) return BenchmarkError::WriteNotConfirmed{};
    if (plan.points().empty()) return BenchmarkError::EmptyPlan{};
    return std::nullopt;
}

// Repeats the first two tests of check in the same order, in short form and without a plan, so a
// volume list can explain itself before anything is chosen. A change to one belongs in the other
// too.
std::optional<std::string> ineligible_reason(const VolumeFacts& facts) {
    if (facts.is_system_drive) return std::string(kalvera_i18n::pick("Systemlaufwerk", "System drive"));
    if (!facts.usb_instance_id) return std::string(kalvera_i18n::pick("kein USB-Ger\u00e4t", "not a USB device"));
    return std::nullopt;
}

// ---- reading the plan -------------------------------------------------------

namespace {

// The position is the contract: read_field switches on this index, and the array form of a plan
// lists its values in this order. Reordering the names alone would store values in the wrong
// fields.
constexpr std::array<std::string_view, 5> plan_keys = {"blockSizes", "patterns", "includeWrite", "writeConfirmed",
                                                       "fileBytes"};

template <json::WordEnum E>
std::expected<std::vector<E>, json::ReadError> read_words(const nlohmann::json& value) {
    // An empty array is accepted here; check later turns it away as an empty plan.
    if (!value.is_array()) return std::unexpected(json::invalid_type(value, "a sequence"));
    std::vector<E> out;
    out.reserve(value.size());
    for (const auto& element : value) {
        auto word = json::read_word<E>(element);
        // The first unreadable word ends the list, and nothing of the words before it is returned.
        if (!word) return std::unexpected(std::move(word.error()));
        out.push_back(*word);
    }
    return out;
}

// Strict about the type: 0, 1 or "true" are refused, so a write confirmation cannot come from a
// loose conversion.
std::expected<bool, json::ReadError> read_bool(const nlohmann::json& value) {
    if (!value.is_boolean()) return std::unexpected(json::invalid_type(value, "a boolean"));
    return value.get<bool>();
}

std::expected<std::uint64_t, json::ReadError> read_u64(const nlohmann::json& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    // Parsed numbers without a sign are already handled above as unsigned. A signed one such as -5
    // is named in the error by its value, while a fraction like 1.5 falls through to the type
    // error.
    if (value.is_number_integer())
        return std::unexpected(json::invalid_value(fmt::format("integer `{}`", value.get<std::int64_t>()), "u64"));
    return std::unexpected(json::invalid_type(value, "u64"));
}

// Reads the value of field `index` into the plan.
std::optional<json::ReadError> read_field(BenchmarkPlan& plan, std::size_t index, const nlohmann::json& value) {
    // Each case assigns only after its value was read in full, so a fault leaves that field of the
    // plan as it was.
    switch (index) {
        case 0: {
            auto v = read_words<BlockSize>(value);
            if (!v) return v.error();
            plan.block_sizes = std::move(*v);
            return std::nullopt;
        }
        case 1: {
            auto v = read_words<Pattern>(value);
            if (!v) return v.error();
            plan.patterns = std::move(*v);
            return std::nullopt;
        }
        case 2: {
            auto v = read_bool(value);
            if (!v) return v.error();
            plan.include_write = *v;
            return std::nullopt;
        }
        case 3: {
            auto v = read_bool(value);
            if (!v) return v.error();
            plan.write_confirmed = *v;
            return std::nullopt;
        }
        // Takes index 4, the file size. A sixth key would also land here unless it gets a case of
        // its own.
        default: {
            auto v = read_u64(value);
            if (!v) return v.error();
            plan.file_bytes = *v;
            return std::nullopt;
        }
    }
}

}  // namespace

std::expected<BenchmarkPlan, json::ReadError> read_plan(const nlohmann::json& value) {
    BenchmarkPlan plan;
    if (value.is_object()) {
        // Present values are read before missing ones are looked for. With {"patterns":5} the
        // fault is therefore the wrong type of patterns, not the absent blockSizes.
        for (std::size_t i = 0; i < plan_keys.size(); ++i) {
            const auto it = value.find(std::string(plan_keys[i]));
            if (it == value.end()) continue;
            if (auto fault = read_field(plan, i, *it)) return std::unexpected(std::move(*fault));
        }
        // The first absent key in plan_keys order is reported. Keys outside that list are ignored.
        for (const auto key : plan_keys)
            if (!value.contains(std::string(key))) return std::unexpected(json::missing_field(key));
        return plan;
    }
    if (value.is_array()) {
        // The array form has no names to check, so its length must match exactly before values are
        // taken by position.
        if (value.size() != plan_keys.size())
            return std::unexpected(json::invalid_length(value.size(), "struct BenchmarkPlan with 5 elements"));
        for (std::size_t i = 0; i < plan_keys.size(); ++i)
            if (auto fault = read_field(plan, i, value[i])) return std::unexpected(std::move(*fault));
        return plan;
    }
    return std::unexpected(json::invalid_type(value, "struct BenchmarkPlan"));
}

}  // namespace kalvera_benchmark::safety
