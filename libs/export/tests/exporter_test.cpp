// The dispatch from a request to the renderer of its format, and the artifact's
// write to its target.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "fixture.hpp"
#include "kalvera_export/exporter.hpp"

namespace {
namespace exporter_test_cases {

using namespace export_test;
using kalvera_export::ExportError;
using kalvera_export::ExportFormat;
using kalvera_export::Locale;
using kalvera_export::ReportKind;
using kalvera_i18n::UiLanguage;
namespace fs = std::filesystem;

// The data set is complete, so a refusal here comes from the pairing of kind and format and not
// from a missing section. text() is given its language as an argument, which is why this test
// needs no LanguageScope.
TEST(ExportDispatch, FormatsOutsideTheMatrixAndPdf) {
    const auto data = full_data();
    auto r = kalvera_export::exporter(request(ReportKind::Topology, ExportFormat::Csv, false, Locale::En), data);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), ExportError::Kind::Unsupported);
    EXPECT_EQ(r.error().text(UiLanguage::English), "Topology cannot be output as Csv");
    EXPECT_EQ(r.error().text(UiLanguage::German), "Topology lässt sich nicht als Csv ausgeben");
    // PDF is refused for each report kind with an error kind of its own. Topology as PDF therefore
    // answers PdfNeedsRenderer, not the Unsupported that Topology as Csv gets.
    for (const auto kind : kalvera_export::kAllReportKinds) {
        r = kalvera_export::exporter(request(kind, ExportFormat::Pdf, false, Locale::En), data);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().kind(), ExportError::Kind::PdfNeedsRenderer);
    }
}

TEST(ExportDispatch, ArtifactsOfEachFormat) {
    LanguageScope de(UiLanguage::German);
    const auto data = full_data();
    // The names carry the data's generation time shifted by the request's offset: 08:07:30 UTC
    // plus the default 60 minutes gives 0907.
    const std::vector<std::tuple<ExportFormat, std::string_view, std::string_view>> cases = {
        {ExportFormat::Csv, "kalvera-geraeteliste-20240305-0907.csv", "text/csv;charset=utf-8"},
        {ExportFormat::Json, "kalvera-geraeteliste-20240305-0907.json", "application/json"},
        {ExportFormat::Html, "kalvera-geraeteliste-20240305-0907.html", "text/html;charset=utf-8"},
    };
    for (const auto& [format, name, mime] : cases) {
        const auto a = kalvera_export::exporter(request(ReportKind::DeviceList, format, false, Locale::De), data);
        // The macro evaluates the streamed message only on failure, so error() is not touched
        // while a value is present.
        ASSERT_TRUE(a.has_value()) << a.error().message();
        EXPECT_EQ(a->file_name, name);
        EXPECT_EQ(a->mime, mime);
        EXPECT_FALSE(a->bytes.empty());
    }
    // Topology, refused as Csv above, is accepted as Html and has to bring its drawing inline.
    const auto page =
        kalvera_export::exporter(request(ReportKind::Topology, ExportFormat::Html, false, Locale::De), data);
    ASSERT_TRUE(page.has_value());
    // starts_with also rules out a byte order mark or blank line ahead of the doctype.
    EXPECT_TRUE(page->bytes.starts_with("<!DOCTYPE html>"));
    EXPECT_NE(page->bytes.find("<svg viewBox="), std::string::npos);
}

TEST(ExportDispatch, RendererErrorsPassUnchanged) {
    LanguageScope de(UiLanguage::German);
    auto data = full_data();
    // Dropping only the snapshot leaves the other sections filled, so the error must name exactly
    // this gap.
    data.snapshot.reset();
    for (const auto format : {ExportFormat::Csv, ExportFormat::Json, ExportFormat::Html}) {
        const auto r = kalvera_export::exporter(request(ReportKind::DeviceList, format, false, Locale::De), data);
        ASSERT_FALSE(r.has_value());
        // Comparing whole errors catches a dispatcher that wraps or rewords what the renderer
        // said; the expected detail is German, hence the scope above.
        EXPECT_EQ(r.error(), ExportError::missing_data("kein Bus-Snapshot gelesen"));
    }
}

TEST(ExportDispatch, WriteToPutsTheBytesAtThePath) {
    const auto data = full_data();
    const auto a = kalvera_export::exporter(request(ReportKind::EventLog, ExportFormat::Html, false, Locale::En), data);
    ASSERT_TRUE(a.has_value());
    const fs::path dir = fs::temp_directory_path() / ("kalvera-dispatch-" + std::to_string(::getpid()));
    // write_to creates no folders, as the failing call further down shows, so the target's folder
    // has to exist first.
    fs::create_directories(dir);
    const fs::path target = dir / "report.html";  // the artifact's own name plays no part
    ASSERT_TRUE(a->write_to(target));
    std::ifstream in(target, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    EXPECT_EQ(s.str(), a->bytes);
    EXPECT_FALSE(fs::exists(dir / a->file_name));

    const auto missing = a->write_to(dir / "no-such-folder" / "r.html");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind(), ExportError::Kind::Io);
    // The suffix in the detail shows that the write stopped at the temporary file, before the
    // target was touched.
    EXPECT_NE(missing.error().detail().find(".kalvera-part"), std::string::npos);
    fs::remove_all(dir);
}

}  // namespace exporter_test_cases
}  // namespace
