#pragma once

// The CSV reports of the five tabular kinds: a UTF-8 byte-order mark, one
// header row in the UI language, the request's locale for the delimiter and the
// decimal separator, a guard against texts that spreadsheets would run as
// formulas.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kalvera_export/error.hpp"
#include "kalvera_export/masking.hpp"
#include "kalvera_export/report_data.hpp"
#include "kalvera_export/request.hpp"
#include "kalvera_platform/quality.hpp"

namespace kalvera_export::csv_out {

// One cell of a data row. Text from outside the system passes the formula
// guard; text the system formats itself is written as it is.
struct CsvCell {
    enum class Kind : std::uint8_t { Text, Plain };
    Kind kind = Kind::Plain;
    std::string value;

    [[nodiscard]] static CsvCell text(std::string v) { return {Kind::Text, std::move(v)}; }
    [[nodiscard]] static CsvCell plain(std::string v) { return {Kind::Plain, std::move(v)}; }
};

// Writes records into one output buffer: fields separated by the delimiter,
// quoted only when they hold the delimiter, a double quote, CR or LF, each
// record ended by one line feed.
class CsvWriter {
public:
    CsvWriter(std::string& out, char delimiter) : out_(out), delimiter_(delimiter) {}

    void write_header(const std::vector<std::string_view>& texts);
    void write_row(const std::vector<CsvCell>& cells);

private:
    void field(std::string_view value, bool first);

    std::string& out_;
    char delimiter_;
};

// The report's bytes. A masked report draws a fresh key for its keyed ids.
[[nodiscard]] std::expected<std::string, ExportError> render(const ExportRequest& request, const ReportData& data);
[[nodiscard]] std::expected<std::string, ExportError> render(const ExportRequest& request, const ReportData& data,
                                                             const masking::IdKey& key);

[[nodiscard]] std::vector<std::string_view> device_columns();
[[nodiscard]] std::vector<std::string_view> power_columns();
[[nodiscard]] std::vector<std::string_view> traffic_columns();
[[nodiscard]] std::vector<std::string_view> event_columns();
[[nodiscard]] std::vector<std::string_view> diagnostics_columns();

// The text with an apostrophe in front when it begins with =, +, -, @, a tab
// or a carriage return.
[[nodiscard]] std::string guard_formula(std::string_view text);

// "ja"/"yes", "nein"/"no", "—" when absent.
[[nodiscard]] std::string_view optional_bool(std::optional<bool> value);

// The quality word of a qualified value; for "unavailable" "nicht ermittelbar"
// / "not available", followed by the note in parentheses when there is one.
template <class T>
[[nodiscard]] std::string quality_cell(const kalvera_platform::quality::Qualified<T>& value);

// Fixed-point text with `decimals` digits after the separator (exact halves to
// the even digit), "," for de and "." for en, no grouping.
[[nodiscard]] std::string decimal(double value, int decimals, Locale locale);

// The quality word of a quality and an optional note (quality_cell's rule).
[[nodiscard]] std::string quality_word(kalvera_platform::quality::DataQuality quality,
                                       const std::optional<std::string>& note);

template <class T>
std::string quality_cell(const kalvera_platform::quality::Qualified<T>& value) {
    return quality_word(value.quality, value.note);
}

}  // namespace kalvera_export::csv_out
