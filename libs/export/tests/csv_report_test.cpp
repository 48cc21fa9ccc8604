/*
 * Tests the CSV reports from single cells up to whole files. The first tests call the formula
 * guard, the row writer and the number and quality cells directly; the later ones render fixture
 * data and read the bytes back with read_csv_strict, so each also checks quoting, line ends and
 * record width. Row 0 of a table read back is the header. Words are expected in German until a
 * LanguageScope switches the language, while the Locale argument governs separators only.
 */
#include <gtest/gtest.h>

#include "csv_reader.hpp"
#include "fixture.hpp"
#include "kalvera_export/csv_report.hpp"

namespace {
namespace csv_report_test_cases {

using namespace kalvera_export;
using namespace kalvera_export::csv_out;
using namespace export_test;
using kalvera_i18n::UiLanguage;

TEST(FormulaGuard, PrefixesOnlyDangerousFirstCharacters) {
    // Only the very first character counts: " =SUM(A1)" begins with a space and "A=1" with a
    // letter, so both pass unchanged. A leading apostrophe is not doubled.
    const std::pair<std::string, std::string> cases[] = {
        {"=SUM(A1)", "'=SUM(A1)"}, {"+49 30", "'+49 30"},      {"-5", "'-5"}, {"@cmd", "'@cmd"}, {"\tTab", "'\tTab"},
        {"\rCR", "'\rCR"},         {" =SUM(A1)", " =SUM(A1)"}, {"", ""},      {"A=1", "A=1"},    {"'quoted", "'quoted"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(guard_formula(in), out) << in;
}

TEST(CsvWriterTest, QuotesOnlyForTheDelimiterQuotesAndLineBreaks) {
    const auto row = [](char delimiter, const std::vector<CsvCell>& cells) {
        std::string out;
        CsvWriter w(out, delimiter);
        w.write_row(cells);
        return out;
    };
    // Quoting depends on the delimiter in use: the comma in "a,b" is ordinary text in a file
    // separated by semicolons, and needs quotes only in the third case below.
    EXPECT_EQ(row(';', {CsvCell::text("a,b"), CsvCell::plain("12,5")}), "a,b;12,5\n");
    EXPECT_EQ(row(',', {CsvCell::text("a;b"), CsvCell::plain("x")}), "a;b,x\n");
    EXPECT_EQ(row(',', {CsvCell::text("a,b"), CsvCell::text("say \"hi\"")}), "\"a,b\",\"say \"\"hi\"\"\"\n");
    EXPECT_EQ(row(';', {CsvCell::text("two\nlines"), CsvCell::text("cr\rhere")}), "\"two\nlines\";\"cr\rhere\"\n");
    // The guard comes before the quoting, so the apostrophe stands inside the quotes. Empty cells
    // are written as nothing at all, without quotes.
    EXPECT_EQ(row(';', {CsvCell::text(""), CsvCell::plain(""), CsvCell::text("=1;2")}), ";;\"'=1;2\"\n");
    // Plain cells never get the guard: numbers and variant names stay as they are.
    EXPECT_EQ(row(',', {CsvCell::plain("-5"), CsvCell::text("-5")}), "-5,'-5\n");
}

TEST(Decimal, RoundsHalfToEvenWithTheLocalesSeparator) {
    struct Case {
        double value;
        int decimals;
        const char* de;
        const char* en;
    };
    // 12.25, 0.125 and 2.5 are exact in binary and therefore true ties, which go to the even
    // digit: 12.2, 0.12 and 2. 12.35F widens to slightly more than 12.35 and so rounds up to 12.4.
    // 1234567.0 shows that thousands are not grouped.
    const Case cases[] = {
        {12.25, 1, "12,2", "12.2"},      {static_cast<double>(12.35F), 1, "12,4", "12.4"},
        {100.0, 1, "100,0", "100.0"},    {0.05, 1, "0,1", "0.1"},  // 0.05 is slightly above the half in binary
        {-3.14159, 2, "-3,14", "-3.14"}, {1234567.0, 1, "1234567,0", "1234567.0"},
        {0.125, 2, "0,12", "0.12"},      {2.5, 0, "2", "2"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decimal(c.value, c.decimals, Locale::De), c.de) << c.value;
        EXPECT_EQ(decimal(c.value, c.decimals, Locale::En), c.en) << c.value;
    }
}

TEST(QualityCell, NamesUnavailableValuesInTheUiLanguage) {
    namespace q = kalvera_platform::quality;
    const auto measured = q::Qualified<std::uint32_t>::of(5, q::DataQuality::Measured, q::DataSource::Computed);
    // No value and no note: the cell has the bare words, without empty brackets.
    const auto bare =
        q::Qualified<float>{std::nullopt, q::DataQuality::Unavailable, q::DataSource::Computed, std::nullopt};
    const auto noted = q::Qualified<bool>::unavailable(q::DataSource::Computed, "not_reported");
    EXPECT_EQ(quality_cell(measured), "measured");
    EXPECT_EQ(quality_cell(bare), "nicht ermittelbar");
    EXPECT_EQ(quality_cell(noted), "nicht ermittelbar (not_reported)");
    // Applies from here to the end of the test, so the same values are checked in both languages.
    // The note "not_reported" is data and is not translated.
    LanguageScope english(UiLanguage::English);
    EXPECT_EQ(quality_cell(bare), "not available");
    EXPECT_EQ(quality_cell(noted), "not available (not_reported)");
    EXPECT_EQ(optional_bool(true), "yes");
    EXPECT_EQ(optional_bool(std::nullopt), "—");
}

// Masking is off by default, so the tests can expect real serials and ids; the offset of 60
// minutes is one hour east of UTC.
ExportRequest csv(ReportKind kind, Locale locale, bool mask = false, std::int32_t offset = 60) {
    return request(kind, ExportFormat::Csv, mask, locale, offset);
}

TEST(CsvReport, HeadersFollowTheUiLanguageAndSeparatorsTheLocale) {
    const auto data = full_data();
    {
        // German words, English numbers.
        const auto bytes = render(csv(ReportKind::PowerReport, Locale::En), data, test_key());
        ASSERT_TRUE(bytes.has_value());
        // The delimiter follows the locale: a comma for English, a semicolon for German. Mixing
        // the language and the locale shows that neither decides for the other.
        const auto table = read_csv_strict(*bytes, ',');
        ASSERT_TRUE(table.has_value()) << table.error();
        EXPECT_EQ((*table)[0][0], "Hub");
        EXPECT_EQ((*table)[0][2], "Eigenversorgt");
        EXPECT_EQ((*table)[1][7], "12.2");
        EXPECT_EQ((*table)[1][10], "Overcurrent, NotEnoughPower");
    }
    {
        LanguageScope english(UiLanguage::English);
        const auto bytes = render(csv(ReportKind::PowerReport, Locale::De), data, test_key());
        ASSERT_TRUE(bytes.has_value());
        const auto table = read_csv_strict(*bytes, ';');
        ASSERT_TRUE(table.has_value()) << table.error();
        EXPECT_EQ((*table)[0][2], "Self powered");
        EXPECT_EQ((*table)[1][2], "yes");
        EXPECT_EQ((*table)[1][7], "12,2");
        EXPECT_EQ((*table)[2][2], "no");
        // Values that are absent are written as a dash, so a reader can tell them from an empty
        // text.
        for (std::size_t i = 4; i < 11; ++i) EXPECT_EQ((*table)[2][i], "—") << i;
    }
}

TEST(CsvReport, BeginsWithTheMarkAndEndsEveryRecordWithOneLineFeed) {
    const auto bytes = render(csv(ReportKind::DeviceList, Locale::De), full_data(), test_key());
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(bytes->substr(0, 3), "\xEF\xBB\xBF");
    EXPECT_EQ(bytes->back(), '\n');
    EXPECT_EQ(bytes->find('\r'), std::string::npos);
    const auto table = read_csv_strict(*bytes, ';');
    ASSERT_TRUE(table.has_value()) << table.error();
    // One header and four devices. The width is asserted for the header alone, since the strict
    // reader already refuses a record of another width.
    ASSERT_EQ(table->size(), 5U);
    EXPECT_EQ((*table)[0].size(), 18U);
    const auto& keyboard = (*table)[2];
    // The name holds the delimiter and quotes, so it is quoted in the file; the reader undoes
    // that, but the guard's apostrophe is part of the content and remains.
    EXPECT_EQ(keyboard[0], "'=Pro Keyboard; \"DE\", Layout");
    EXPECT_EQ(keyboard[2], "046D");
    EXPECT_EQ(keyboard[3], "C31C");
    EXPECT_EQ(keyboard[9], "Port 1.1");
    EXPECT_EQ(keyboard[12], "—");
    EXPECT_EQ((*table)[3][12], "ja");
    EXPECT_EQ((*table)[3][13], "10");
    EXPECT_EQ((*table)[1][15], "nicht ermittelbar (not_reported)");
}

TEST(CsvReport, EventTimesAcrossTimeZonesAndTheYearBoundary) {
    struct Case {
        std::int32_t offset;
        const char* first;
        const char* epoch;
    };
    // The first event lies at 23:30 UTC on New Year's Eve, so one hour east moves it into the next
    // year. The second lies at time 0: at -90 minutes the local time is negative and must still
    // come out as 22:30 on the day before, which division rounding towards zero would get wrong.
    const Case cases[] = {
        {60, "2024-01-01T00:30:00+01:00", "1970-01-01T01:00:00+01:00"},
        {0, "2023-12-31T23:30:00+00:00", "1970-01-01T00:00:00+00:00"},
        {-90, "2023-12-31T22:00:00-01:30", "1969-12-31T22:30:00-01:30"},
    };
    for (const auto& c : cases) {
        const auto bytes = render(csv(ReportKind::EventLog, Locale::En, false, c.offset), full_data(), test_key());
        ASSERT_TRUE(bytes.has_value());
        const auto table = read_csv_strict(*bytes, ',');
        ASSERT_TRUE(table.has_value()) << table.error();
        EXPECT_EQ((*table)[1][0], c.first);
        EXPECT_EQ((*table)[2][0], c.epoch);
        // A line break inside a quoted field does not end the record, and the leading plus sign
        // gets the guard.
        EXPECT_EQ((*table)[3][2], "'+Keyboard\nsecond line");
    }
}

TEST(CsvReport, FindingsEvidenceAndSnoozedState) {
    const auto bytes = render(csv(ReportKind::DiagnosticsReport, Locale::En), full_data(), test_key());
    ASSERT_TRUE(bytes.has_value());
    const auto table = read_csv_strict(*bytes, ',');
    ASSERT_TRUE(table.has_value()) << table.error();
    // Pieces of evidence are joined with " | ", each followed by its quality and source in
    // brackets. The 16-digit device id appears as it is because masking is off.
    EXPECT_EQ((*table)[1][10],
              "Hub-Budget 1800 mA, deklarierte Last 220 mA [derived / budget_model] | Gerät 9f8e7d6c5b4a3921 zieht 896 "
              "mA [reported / config_descriptor]");
    EXPECT_EQ((*table)[2][2], "Snoozed { until_ms: 1709712450000 }");
    // No evidence gives an empty cell, unlike the dash for an absent value in column 4 of the
    // first finding.
    EXPECT_EQ((*table)[2][10], "");
    EXPECT_EQ((*table)[1][4], "—");
}

TEST(CsvReport, RefusalsProduceNoBytes) {
    LanguageScope english(UiLanguage::English);
    const auto empty = ReportData::fresh({}, 0);
    EXPECT_EQ(render(csv(ReportKind::DeviceList, Locale::En), empty).error().message(),
              "data is missing for this report: no bus snapshot read");
    EXPECT_EQ(render(csv(ReportKind::PowerReport, Locale::En), empty).error().message(),
              "data is missing for this report: no power data read");
    EXPECT_EQ(
        render(csv(ReportKind::TrafficReport, Locale::En), ReportData::fresh({}, 0).with_traffic({}, top_talkers()))
            .error()
            .message(),
        "data is missing for this report: no traffic data captured");
    EXPECT_EQ(render(csv(ReportKind::Topology, Locale::En), full_data()).error().message(),
              "Topology cannot be output as Csv");
    // An empty list is a valid answer for events and findings: the file then has its header and no
    // further record. The reports above are refused because their data was never read.
    for (const auto kind : {ReportKind::EventLog, ReportKind::DiagnosticsReport}) {
        const auto bytes = render(csv(kind, Locale::En), empty);
        ASSERT_TRUE(bytes.has_value());
        const auto table = read_csv_strict(*bytes, ',');
        ASSERT_TRUE(table.has_value());
        EXPECT_EQ(table->size(), 1U);
    }
}

TEST(CsvReport, InvalidUtf8InDeviceStringsBecomesReplacementCharacters) {
    auto data = full_data();
    // The literal is split after \xFF because a hex escape takes in all hex digits that follow,
    // and C and D are such digits.
    data.snapshot->controllers[0].root_hub.ports[1].device->serial_number = std::string(
        "AB\xFF"
        "CD");
    const auto bytes = render(csv(ReportKind::DeviceList, Locale::En), data, test_key());
    ASSERT_TRUE(bytes.has_value());
    // The bad byte becomes the three bytes of U+FFFD and its neighbours stay. The whole serial is
    // visible only because masking is off; with its five characters it would otherwise shrink to
    // "SER…".
    EXPECT_NE(bytes->find("AB\xEF\xBF\xBD"
                          "CD"),
              std::string::npos);
    EXPECT_NE(bytes->find("Ultra Fit \xEF\xBF\xBD"), std::string::npos);
}

}  // namespace csv_report_test_cases
}  // namespace
