/*
 * Holds the reasons an export can fail and words them for the user in German or English. Each
 * factory sets the kind and just the fields that text() reads for that kind, so the two must be
 * changed together. The sentence is built only when text() or message() is called, and so follows
 * the language given or set at that moment, not the one at the time of the failure.
 */
#include "kalvera_export/error.hpp"

#include <fmt/format.h>

#include "kalvera_platform/json/enum_words.hpp"

namespace kalvera_export {

namespace pj = kalvera_platform::json;
using kalvera_i18n::UiLanguage;

ExportError ExportError::unsupported(ReportKind kind, ExportFormat format) {
    ExportError e;
    e.kind_ = Kind::Unsupported;
    e.report_kind_ = kind;
    e.format_ = format;
    return e;
}

ExportError ExportError::missing_data(std::string phrase) {
    ExportError e;
    e.kind_ = Kind::MissingData;
    // The phrase arrives already worded, so its language is fixed here, while the sentence around
    // it is chosen later in text().
    e.detail_ = std::move(phrase);
    return e;
}

ExportError ExportError::device_not_in_snapshot(std::string device_id) {
    ExportError e;
    e.kind_ = Kind::DeviceNotInSnapshot;
    e.detail_ = std::move(device_id);
    return e;
}

ExportError ExportError::io(std::string path, std::string error) {
    ExportError e;
    e.kind_ = Kind::Io;
    // detail_ has a different meaning for each kind; here it is the path, and the cause goes into
    // io_error_.
    e.detail_ = std::move(path);
    e.io_error_ = std::move(error);
    return e;
}

ExportError ExportError::render(std::string error) {
    ExportError e;
    e.kind_ = Kind::Render;
    e.detail_ = std::move(error);
    return e;
}

ExportError ExportError::pdf_needs_renderer() {
    ExportError e;
    e.kind_ = Kind::PdfNeedsRenderer;
    return e;
}

std::string ExportError::text(UiLanguage lang) const {
    const bool en = lang == UiLanguage::English;
    switch (kind_) {
        case Kind::Unsupported:
            // fmt::runtime is needed because the format string is chosen while running, which
            // rules out the compile-time check. Both languages must therefore keep the same number
            // and order of placeholders.
            return fmt::format(fmt::runtime(en ? "{} cannot be output as {}" : "{} lässt sich nicht als {} ausgeben"),
                               pj::enumerator_name(report_kind_), pj::enumerator_name(format_));
        case Kind::MissingData:
            return fmt::format(
                fmt::runtime(en ? "data is missing for this report: {}" : "für diesen Bericht fehlen Daten: {}"),
                detail_);
        case Kind::DeviceNotInSnapshot:
            return fmt::format(fmt::runtime(en ? "Device {} is not contained in the snapshot"
                                               : "Gerät {} ist im Snapshot nicht enthalten"),
                               detail_);
        case Kind::Io:
            // Only the path and the cause are joined, so this form is the same in both languages.
            return fmt::format("{}: {}", detail_, io_error_);
        case Kind::Render:
            return fmt::format(fmt::runtime(en ? "Report cannot be generated: {}" : "Bericht nicht erzeugbar: {}"),
                               detail_);
        case Kind::PdfNeedsRenderer:
            return en ? "PDF needs a renderer — request it through kalvera-export::pdf::prepare"
                      : "PDF braucht einen Renderer — über kalvera-export::pdf::prepare anfragen";
    }
    // Every kind above returns; this gives the function a result for a value outside the
    // enumeration.
    return {};
}

std::string ExportError::message() const { return text(kalvera_i18n::language()); }

namespace missing {
std::string no_snapshot() {
    return std::string(kalvera_i18n::pick("kein Bus-Snapshot gelesen", "no bus snapshot read"));
}
std::string no_device() { return std::string(kalvera_i18n::pick("kein Gerät gewählt", "no device selected")); }
std::string no_power() { return std::string(kalvera_i18n::pick("keine Energiedaten gelesen", "no power data read")); }
std::string no_traffic() {
    return std::string(kalvera_i18n::pick("keine Verkehrsdaten erfasst", "no traffic data captured"));
}
}  // namespace missing

}  // namespace kalvera_export
