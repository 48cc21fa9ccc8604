#pragma once

// The answer of a history import: a summary of the counts and the imported
// devices with their connected spans. This system has no history import; the
// records stay part of the IPC vocabulary shared with the other edition, and
// the import command answers with the "not available" sentence instead.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kalvera_i18n/language.hpp"
#include "kalvera_platform/json/enum_words.hpp"
#include "kalvera_platform/json/write.hpp"

namespace kalvera_core::history {

// Where an observation comes from; the same words as the history database's
// observation origin.
enum class ObservationOrigin : std::uint8_t { Live, ImportDevpkey, ImportEventlog };

struct ImportSummary {
    std::size_t observations = 0;
    std::size_t devices = 0;
    std::size_t with_stable_id = 0;
    std::size_t spans = 0;
    std::size_t without_duration = 0;

    friend bool operator==(const ImportSummary&, const ImportSummary&) = default;
};

// One connected span of an imported device.
struct ImportedSpan {
    std::int64_t connected_at_ms = 0;
    std::int64_t disconnected_at_ms = 0;
    ObservationOrigin origin = ObservationOrigin::Live;

    friend bool operator==(const ImportedSpan&, const ImportedSpan&) = default;
};

struct ImportedDevice {
    std::optional<std::string> stable_id;
    std::optional<std::string> instance_id;
    std::optional<std::uint16_t> vid;
    std::optional<std::uint16_t> pid;
    std::optional<std::string> display_name;
    std::optional<std::int64_t> first_install_ms;
    std::optional<std::int64_t> last_arrival_ms;
    std::optional<std::int64_t> last_removal_ms;
    std::vector<ImportedSpan> spans;
    ObservationOrigin origin = ObservationOrigin::Live;

    friend bool operator==(const ImportedDevice&, const ImportedDevice&) = default;
};

// The import command's result: written as a two-element array.
using ImportResult = std::pair<ImportSummary, std::vector<ImportedDevice>>;

template <class Sink>
void write_json(Sink& sink, const ImportSummary& value);
template <class Sink>
void write_json(Sink& sink, const ImportedSpan& value);
template <class Sink>
void write_json(Sink& sink, const ImportedDevice& value);

// The result as compact JSON text.
[[nodiscard]] std::string import_result_text(const ImportResult& result);

// The answer of the import command on this system: "Den Historienimport gibt
// es auf diesem System nicht." / "History import is not available on this system."
[[nodiscard]] std::string_view import_not_available_text(kalvera_i18n::UiLanguage lang) noexcept;

}  // namespace kalvera_core::history

template <>
struct kalvera_platform::json::EnumTable<kalvera_core::history::ObservationOrigin> {
    using E = kalvera_core::history::ObservationOrigin;
    static constexpr std::string_view type_name = "ObservationOrigin";
    static constexpr EnumWord<E> words[] = {
        {E::Live, "live", "Live"},
        {E::ImportDevpkey, "importDevpkey", "ImportDevpkey"},
        {E::ImportEventlog, "importEventlog", "ImportEventlog"},
    };
};
