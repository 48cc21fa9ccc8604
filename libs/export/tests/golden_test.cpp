// Every report kind in JSON and CSV, German and English, masked and plain, from
// one fixture, compared byte for byte with the files kept beside this test and
// parsed back so that no kept file can be malformed. KALVERA_UPDATE_GOLDEN=1
// writes the files anew (review the difference before committing it).

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "csv_reader.hpp"
#include "fixture.hpp"
#include "kalvera_export/csv_report.hpp"
#include "kalvera_export/json_report.hpp"
#include "kalvera_platform/json/enum_words.hpp"

namespace {
namespace golden_test_cases {

using namespace export_test;
using kalvera_export::ExportFormat;
using kalvera_export::Locale;
using kalvera_export::ReportKind;
using kalvera_i18n::UiLanguage;

namespace fs = std::filesystem;

// Crosses the report kinds with two formats, two languages and the mask flag, and renders the
// resulting cases from one fixture with a fixed key. The case name ties a rendering to its kept
// file, so the first test can compare or rewrite it and then parse the same bytes. The second test
// walks the same cases but searches the masked ones for leaked identifiers, and the third shows
// that plain output does contain them. The last test leaves the key out to show that masked ids
// then change from one export to the next.
struct Case {
    ReportKind kind;
    ExportFormat format;
    UiLanguage lang;
    bool mask;

    // Serves as trace label and as file name: a German masked case becomes
    // "<kind>-de-masked.<format>", with the format word as the extension. Changing a word here
    // detaches the kept files from their cases.
    [[nodiscard]] std::string name() const {
        return std::string(kalvera_platform::json::json_word(kind)) + "-" + (lang == UiLanguage::German ? "de" : "en") +
               (mask ? "-masked" : "-plain") + "." + std::string(kalvera_platform::json::json_word(format));
    }
};

// Gives eight cases per kind (2 formats, 2 languages, 2 mask states). CSV cases are listed even
// for kinds without CSV, because the first test checks that those are refused.
std::vector<Case> all_cases() {
    std::vector<Case> cases;
    for (const auto kind : kalvera_export::kAllReportKinds)
        for (const auto format : {ExportFormat::Json, ExportFormat::Csv})
            for (const auto lang : {UiLanguage::German, UiLanguage::English})
                for (const bool mask : {false, true}) cases.push_back({kind, format, lang, mask});
    return cases;
}

// The language scope must be open before data and request are built and stay open through
// rendering. The key is passed explicitly: without it two masked exports of the same data differ,
// and no kept file could match.
std::expected<std::string, kalvera_export::ExportError> render(const Case& c) {
    LanguageScope language(c.lang);
    const auto data = full_data();
    const auto req = request(c.kind, c.format, c.mask, c.lang == UiLanguage::German ? Locale::De : Locale::En);
    return c.format == ExportFormat::Json ? kalvera_export::json::render(req, data, test_key())
                                          : kalvera_export::csv_out::render(req, data, test_key());
}

fs::path golden_path(const Case& c) { return fs::path(KALVERA_TEST_DATA_DIR) / "golden" / c.name(); }

// Binary mode keeps line endings as stored, which the byte comparison needs. A file that cannot be
// opened gives an empty string, so the caller asserts existence first.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool updating() {
    const char* v = std::getenv("KALVERA_UPDATE_GOLDEN");
    return v != nullptr && std::string_view(v) == "1";
}

bool has_csv(ReportKind kind) { return kalvera_export::matrix::is_supported(kind, ExportFormat::Csv); }

TEST(GoldenReports, MatchTheKeptFilesAndParseBack) {
    for (const auto& c : all_cases()) {
        SCOPED_TRACE(c.name());
        const auto bytes = render(c);
        // The support matrix decides what to expect here, so the renderer has to agree with it. A
        // refused pair has no kept file, hence the jump to the next case.
        if (c.format == ExportFormat::Csv && !has_csv(c.kind)) {
            ASSERT_FALSE(bytes.has_value());
            EXPECT_EQ(bytes.error().kind(), kalvera_export::ExportError::Kind::Unsupported);
            continue;
        }
        ASSERT_TRUE(bytes.has_value()) << bytes.error().message();
        const fs::path path = golden_path(c);
        // Writing comes before the comparison, so an update run compares the file with what it
        // just wrote, while the parse checks below still judge the new bytes. The temporary stream
        // closes at the end of its statement, before the file is read.
        if (updating()) {
            fs::create_directories(path.parent_path());
            std::ofstream(path, std::ios::binary) << *bytes;
        }
        ASSERT_TRUE(fs::exists(path)) << "missing golden file; run with KALVERA_UPDATE_GOLDEN=1";
        EXPECT_EQ(*bytes, read_file(path));

        if (c.format == ExportFormat::Json) {
            const auto doc = nlohmann::json::parse(*bytes);
            EXPECT_EQ(doc.at("schemaVersion"), "kalvera.export.v1");
            EXPECT_EQ(doc.at("kind"), kalvera_platform::json::json_word(c.kind));
            EXPECT_EQ(doc.at("serialsMasked"), c.mask);
            EXPECT_EQ(doc.at("generatedAt"), "2024-03-05T09:07:30+01:00");
            EXPECT_EQ(bytes->back(), '}');
        } else {
            // The separator follows the language, since a German decimal comma would clash with a
            // comma between fields.
            const auto table = read_csv_strict(*bytes, c.lang == UiLanguage::German ? ';' : ',');
            ASSERT_TRUE(table.has_value()) << table.error();
            EXPECT_GE(table->size(), 2U);
        }
    }
}

// Every way a serial, a container id or an unkeyed stable id could reach a
// masked report, searched for in the bytes of every masked report.
TEST(GoldenReports, MaskedReportsCarryNoIdentifyingText) {
    const std::vector<std::string_view> serials = {kKeyboardSerial, kDiskSerial, kCameraSerial, kHubSerial};
    const std::vector<std::string_view> ids = {kHubSerialId, kKeyboardId, kDiskId, kCameraId};
    // Has to equal the key used inside render, or the search for the keyed disk id below would
    // fail.
    const auto key = test_key();
    for (const auto& c : all_cases()) {
        if (!c.mask) continue;
        SCOPED_TRACE(c.name());
        const auto bytes = render(c);
        if (!bytes) continue;
        // Slides a five-character window over the serial: eight characters are searched at offsets
        // 0 to 3, fewer than five not at all.
        for (const auto serial : serials) {
            // The masked form keeps the last four characters; nothing longer may appear.
            for (std::size_t i = 0; i + 5 <= serial.size(); ++i) {
                EXPECT_EQ(bytes->find(serial.substr(i, 5)), std::string::npos) << serial.substr(i, 5);
            }
        }
        for (const auto id : ids) EXPECT_EQ(bytes->find(id), std::string::npos) << id;
        // These fragments get no last-four allowance: even the tail "62DA" of the longer fragment
        // must be absent.
        for (const std::string_view part : {"6B29FC40", "CA47", "B31D", "00DD010662DA", "62DA"}) {
            EXPECT_EQ(bytes->find(part), std::string::npos) << part;
        }
        // The ids are replaced, not dropped: the keyed disk id is there in every
        // report that names the disk.
        if (c.kind != ReportKind::PowerReport && c.kind != ReportKind::Topology && c.kind != ReportKind::DeviceDetail) {
            EXPECT_NE(bytes->find(key.keyed_id(kDiskId)), std::string::npos);
        }
        if (c.format == ExportFormat::Json && (c.kind == ReportKind::DeviceDetail || c.kind == ReportKind::Topology)) {
            // The Container ID capability of the disk's raw BOS bytes is blanked.
            const auto doc = nlohmann::json::parse(*bytes);
            std::vector<std::uint8_t> raw;
            // A std::function, because the lambda has to call itself by name. A later match
            // overwrites an earlier one in raw.
            const std::function<void(const nlohmann::json&)> find_bos = [&](const nlohmann::json& v) {
                if (v.is_object()) {
                    if (v.contains("bos") && v["bos"].is_object())
                        raw = v["bos"]["raw"].get<std::vector<std::uint8_t>>();
                    for (const auto& [k, e] : v.items()) find_bos(e);
                } else if (v.is_array()) {
                    for (const auto& e : v) find_bos(e);
                }
            };
            find_bos(doc);
            // Stops before the indexing below if no BOS block was found. The 25 bytes are a 5-byte
            // header and a 20-byte capability: its length is at offset 5, its type at 7, and the
            // 16 id bytes at 9 to 24.
            ASSERT_EQ(raw.size(), 25U);
            for (std::size_t i = 9; i < raw.size(); ++i) EXPECT_EQ(raw[i], 0) << i;
            EXPECT_EQ(raw[5], 20);
            EXPECT_EQ(raw[7], 0x04);
        }
    }
}

// Without this counterpart the masked test could pass merely because the fixture's identifiers
// never reach a report.
TEST(GoldenReports, PlainReportsKeepTheIdentifiers) {
    const auto bytes = render({ReportKind::SystemSnapshot, ExportFormat::Json, UiLanguage::English, false});
    ASSERT_TRUE(bytes.has_value());
    EXPECT_NE(bytes->find(kDiskSerial), std::string::npos);
    EXPECT_NE(bytes->find(kDiskId), std::string::npos);
    EXPECT_NE(bytes->find(kContainerId), std::string::npos);
}

TEST(GoldenReports, KeyedIdsDifferBetweenExports) {
    const auto data = full_data();
    const auto req = request(ReportKind::DeviceList, ExportFormat::Csv, true, Locale::En);
    // Same request and data twice with no key argument, so a difference can only arise inside the
    // render calls.
    const auto first = kalvera_export::csv_out::render(req, data);
    const auto second = kalvera_export::csv_out::render(req, data);
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
    EXPECT_EQ(first->find(kDiskId), std::string::npos);
}

}  // namespace golden_test_cases
}  // namespace
