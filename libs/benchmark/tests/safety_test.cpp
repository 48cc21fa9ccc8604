// The plan, its points, the safety rules and their sentences, and reading the
// plan from the page's JSON.

#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>

#include "kalvera_benchmark/plan_json.hpp"
#include "kalvera_benchmark/safety.hpp"
#include "kalvera_i18n/language.hpp"
#include "kalvera_platform/json/write.hpp"
#include "support.hpp"

namespace {
namespace safety_test_cases {

using namespace kalvera_benchmark::safety;
using kalvera_i18n::UiLanguage;

using bench_test::LanguageGuard;

// Pins down which plans may run on which volumes and what the user is told otherwise. A volume's
// facts and a plan go into check(), which answers with the first error that applies, or with
// nothing when the measurement may go ahead. The cases start from a USB volume with ample space
// and change the facts that the tested rule looks at. Around that, the tests cover how a plan
// unfolds into points, the German and English sentences, and the JSON a plan is read from and a
// volume is written to. Texts requested without a language follow the current UI language, so
// those tests set it with LanguageGuard.
VolumeFacts usb_volume(std::uint64_t free = 10ULL << 30) {
    VolumeFacts f;
    f.volume = "/media/kim/STICK";
    f.label = "STICK";
    f.usb_instance_id = "IOUSB:14200000:0781:5583";
    f.free_bytes = free;
    f.total_bytes = 64ULL << 30;
    return f;
}

// Takes the patterns first although BenchmarkPlan stores the sizes first, so the two lists swap
// places in the initializer. The defaults give a plan that only reads and has a 1 MiB file, for
// which the space rule wants 2 MiB free.
BenchmarkPlan plan(std::vector<Pattern> patterns, std::vector<BlockSize> sizes, bool include_write = false,
                   bool confirmed = false, std::uint64_t file_bytes = 1 << 20) {
    return BenchmarkPlan{std::move(sizes), std::move(patterns), include_write, confirmed, file_bytes};
}

TEST(PlanPoints, ReadsComeBeforeWritesInPatternThenSizeOrder) {
    // Sizes are given as Large, Small to show that points() keeps the caller's order and does not
    // sort.
    const auto points =
        plan({Pattern::Sequential, Pattern::Random}, {BlockSize::Large, BlockSize::Small}, true, true).points();
    // Direction is the outermost loop, then pattern, then size: 2 x 2 x 2 = 8 points. No write
    // point comes before the last read point.
    const std::vector<Point> expected = {
        {Pattern::Sequential, Direction::Read, BlockSize::Large},
        {Pattern::Sequential, Direction::Read, BlockSize::Small},
        {Pattern::Random, Direction::Read, BlockSize::Large},
        {Pattern::Random, Direction::Read, BlockSize::Small},
        {Pattern::Sequential, Direction::Write, BlockSize::Large},
        {Pattern::Sequential, Direction::Write, BlockSize::Small},
        {Pattern::Random, Direction::Write, BlockSize::Large},
        {Pattern::Random, Direction::Write, BlockSize::Small},
    };
    EXPECT_EQ(points, expected);
}

// A write point needs include_write and confirmed together. With one flag missing the plan still
// yields its single read point; points() drops the writes without reporting an error, and it is
// check() that turns a missing confirmation into one.
TEST(PlanPoints, WritesNeedBothFlagsAndDuplicatesStay) {
    EXPECT_EQ(plan({Pattern::Random}, {BlockSize::Small}, true, false).points().size(), 1U);
    EXPECT_EQ(plan({Pattern::Random}, {BlockSize::Small}, false, true).points().size(), 1U);
    // The same size listed twice is measured twice; points() does not remove duplicates.
    EXPECT_EQ(plan({Pattern::Random}, {BlockSize::Small, BlockSize::Small}).points().size(), 2U);
    // An empty pattern or size list leaves no combinations, even with both write flags set.
    EXPECT_TRUE(plan({}, {BlockSize::Small}, true, true).points().empty());
    EXPECT_TRUE(plan({Pattern::Random}, {}, true, true).points().empty());
}

// One row of the rule table. An expected value of nullopt means that the plan passes, and the name
// is printed on a mismatch because the rows share one assertion.
struct CheckCase {
    const char* name;
    VolumeFacts facts;
    BenchmarkPlan plan;
    std::optional<BenchmarkError> expected;
};

// Rules are tried in a fixed order: system drive, not USB, space, read-only, write not confirmed,
// empty plan. Rows that break two rules at once prove the order, so moving a rule changes which
// error the user sees.
TEST(SafetyCheck, FirstRuleThatAppliesDecides) {
    const auto ok = plan({Pattern::Sequential}, {BlockSize::Large});
    auto system_not_usb = usb_volume();
    system_not_usb.is_system_drive = true;
    system_not_usb.usb_instance_id.reset();
    auto not_usb = usb_volume();
    not_usb.usb_instance_id.reset();
    auto read_only = usb_volume();
    read_only.read_only = true;
    // Breaks two rules at once: 100 bytes free and write-protected. The space error must win,
    // showing 0 MB free because the figure is rounded down.
    auto tiny_read_only = usb_volume(100);
    tiny_read_only.read_only = true;
    const std::string v = "/media/kim/STICK";

    // The space rule wants twice the file size, and both figures are shown in whole MiB, rounded
    // down. For a 1 MiB file, 2097152 free bytes pass and 2097151 fail as "1 of 2". With 3145727
    // free, a 2 MiB file fails as "2 of 4". Doubling 2^63 does not fit into 64 bits: the need
    // stays at 2^64 - 1 instead of wrapping to 0, which would let the plan pass. The 2^64 - 2 free
    // bytes are then one short, and both figures round down to 17592186044415.
    const std::vector<CheckCase> cases = {
        {"system before not-usb", system_not_usb, ok, BenchmarkError::SystemDrive{"/media/kim/STICK"}},
        {"not usb", not_usb, ok, BenchmarkError::NotUsb{v}},
        {"space exactly needed passes", usb_volume(2 << 20), ok, std::nullopt},
        {"space one byte short", usb_volume((2 << 20) - 1), ok, BenchmarkError::InsufficientSpace{v, 1, 2}},
        {"3 MiB - 1 against 1 MiB passes", usb_volume(3145727), ok, std::nullopt},
        {"3 MiB - 1 against 2 MiB", usb_volume(3145727),
         plan({Pattern::Sequential}, {BlockSize::Large}, false, false, 2097152),
         BenchmarkError::InsufficientSpace{v, 2, 4}},
        {"2^63 needs everything", usb_volume(std::numeric_limits<std::uint64_t>::max() - 1),
         plan({Pattern::Sequential}, {BlockSize::Large}, false, false, std::uint64_t{1} << 63),
         BenchmarkError::InsufficientSpace{v, 17592186044415, 17592186044415}},
        {"space before read-only", tiny_read_only, ok, BenchmarkError::InsufficientSpace{v, 0, 2}},
        {"read-only even without writes", read_only, ok, BenchmarkError::ReadOnly{v}},
        {"write not confirmed before empty", usb_volume(), plan({}, {}, true, false),
         BenchmarkError::WriteNotConfirmed{}},
        {"confirmed without include reads only", usb_volume(), plan({Pattern::Random}, {BlockSize::Small}, false, true),
         std::nullopt},
        {"empty plan", usb_volume(), plan({Pattern::Random}, {}), BenchmarkError::EmptyPlan{}},
        {"zero-byte file passes the space rule", usb_volume(0),
         plan({Pattern::Sequential}, {BlockSize::Large}, false, false, 0), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(check(c.facts, c.plan), c.expected) << c.name;
}

// ineligible_reason() judges the volume without a plan, so it knows just the first two rules. The
// system volume here also lacks a USB id, yet is named as the system drive, in the same order as
// in check().
TEST(SafetyCheck, IneligibleReasonsFollowTheLanguage) {
    auto system = usb_volume();
    system.is_system_drive = true;
    system.usb_instance_id.reset();
    auto internal = usb_volume();
    internal.usb_instance_id.reset();
    auto full = usb_volume(0);
    full.read_only = true;
    {
        // The inner braces end the German scope before the English guard is created, so the two
        // languages do not overlap.
        LanguageGuard de(UiLanguage::German);
        EXPECT_EQ(ineligible_reason(system), "Systemlaufwerk");
        EXPECT_EQ(ineligible_reason(internal), "kein USB-Ger\u00e4t");
    }
    LanguageGuard en(UiLanguage::English);
    EXPECT_EQ(ineligible_reason(system), "System drive");
    EXPECT_EQ(ineligible_reason(internal), "not a USB device");
    EXPECT_EQ(ineligible_reason(full), std::nullopt);  // space and write protection are for the check
}

TEST(BenchmarkErrorText, EverySentenceInBothLanguages) {
    // Each row holds the error, its German sentence and its English one. Volume names and the Io
    // fields are inserted as they are, so the operation "Lesen" appears unchanged in the English
    // text too.
    const std::vector<std::tuple<BenchmarkError, std::string, std::string>> cases = {
        {BenchmarkError::SystemDrive{"/"}, "/ ist das Systemlaufwerk \u2014 darauf wird nicht gemessen",
         "/ is the system drive \u2014 it is not measured"},
        {BenchmarkError::NotUsb{"/data"}, "/data h\u00e4ngt an keinem USB-Ger\u00e4t",
         "/data is not attached to a USB device"},
        {BenchmarkError::InsufficientSpace{"/m", 2, 4},
         "/m hat 2 MB frei; gebraucht werden 4 MB (die doppelte Testdateigr\u00f6\u00dfe)",
         "/m has 2 MB free; 4 MB are needed (twice the test file size)"},
        {BenchmarkError::ReadOnly{"/m"},
         "/m ist schreibgesch\u00fctzt \u2014 auch der Lesetest braucht eine Testdatei, die vorher geschrieben wird",
         "/m is read-only \u2014 the read test also needs a test file that is written first"},
        {BenchmarkError::WriteNotConfirmed{}, "Der Schreibtest braucht eine ausdr\u00fcckliche Best\u00e4tigung",
         "The write test needs explicit confirmation"},
        {BenchmarkError::EmptyPlan{}, "Es ist kein Messpunkt gew\u00e4hlt", "No measurement point selected"},
        {BenchmarkError::DeviceRemoved{}, "Das Ger\u00e4t wurde w\u00e4hrend der Messung entfernt",
         "The device was removed during the measurement"},
        {BenchmarkError::Cancelled{}, "Abgebrochen", "Cancelled"},
        {BenchmarkError::Io{"Lesen", "/m", "pread: x"}, "Lesen auf /m: pread: x", "Lesen on /m: pread: x"},
    };
    for (const auto& [error, de, en] : cases) {
        EXPECT_EQ(error.text(UiLanguage::German), de);
        EXPECT_EQ(error.text(UiLanguage::English), en);
    }
    // text() is told its language, while message() takes the current UI language, which is why a
    // guard is needed here.
    LanguageGuard en(UiLanguage::English);
    EXPECT_EQ(BenchmarkError(BenchmarkError::Cancelled{}).message(), "Cancelled");
}

TEST(PlanJson, ObjectAndArrayFormsReadAlike) {
    // The unknown key "extra" is ignored, and includeWrite without writeConfirmed is read without
    // complaint: reading checks the shape of the plan and leaves the safety rules to check().
    const auto object = nlohmann::json::parse(
        R"({"blockSizes":["large","small"],"patterns":["random"],"includeWrite":true,"writeConfirmed":false,
            "fileBytes":1073741824,"extra":1})");
    // The array form carries no names, so its order is fixed: sizes, patterns, include write,
    // confirmed, file bytes. This matches the field order of BenchmarkPlan.
    const auto array = nlohmann::json::parse(R"([["large","small"],["random"],true,false,1073741824])");
    const BenchmarkPlan expected{{BlockSize::Large, BlockSize::Small}, {Pattern::Random}, true, false, 1073741824};
    EXPECT_EQ(read_plan(object), expected);
    EXPECT_EQ(read_plan(array), expected);
}

TEST(PlanJson, RefusalsNameWhatIsWrong) {
    // Reading stops at the first problem and names it. The first row lacks three fields, but just
    // `blockSizes` is reported. Names are case-sensitive, so "Small" is refused like "huge".
    // Numbers are not converted: -1 and 1.5 are no u64, and 1 is no boolean. An array must have
    // all 5 elements.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"patterns":[],"fileBytes":1})", "missing field `blockSizes`"},
        {R"({"blockSizes":[],"patterns":[],"includeWrite":true,"fileBytes":1})", "missing field `writeConfirmed`"},
        {R"({"blockSizes":["huge"],"patterns":[],"includeWrite":true,"writeConfirmed":true,"fileBytes":1})",
         "unknown variant `huge`, expected one of `small`, `medium`, `large`"},
        {R"({"blockSizes":["Small"],"patterns":[],"includeWrite":true,"writeConfirmed":true,"fileBytes":1})",
         "unknown variant `Small`, expected one of `small`, `medium`, `large`"},
        {R"({"blockSizes":[],"patterns":["diagonal"],"includeWrite":true,"writeConfirmed":true,"fileBytes":1})",
         "unknown variant `diagonal`, expected `sequential` or `random`"},
        {R"({"blockSizes":[],"patterns":[],"includeWrite":true,"writeConfirmed":true,"fileBytes":-1})",
         "invalid value: integer `-1`, expected u64"},
        {R"({"blockSizes":[],"patterns":[],"includeWrite":true,"writeConfirmed":true,"fileBytes":1.5})",
         "invalid type: floating point `1.5`, expected u64"},
        {R"({"blockSizes":[],"patterns":[],"includeWrite":1,"writeConfirmed":true,"fileBytes":1})",
         "invalid type: integer `1`, expected a boolean"},
        {R"("plan")", "invalid type: string \"plan\", expected struct BenchmarkPlan"},
        {R"(null)", "invalid type: null, expected struct BenchmarkPlan"},
        {R"([[],[],true])", "invalid length 3, expected struct BenchmarkPlan with 5 elements"},
    };
    for (const auto& [text, message] : cases) {
        const auto read = read_plan(nlohmann::json::parse(text));
        // Asserts rather than expects, because the next line asks for error(), which needs a read
        // that failed.
        ASSERT_FALSE(read.has_value()) << text;
        EXPECT_EQ(read.error().message, message) << text;
    }
}

// The optional USB id and disk number stay unset here and must appear as null, so the page finds
// the same nine keys for a volume whether or not a value is known.
TEST(VolumeFactsJson, NineKeysWithNullForAbsentValues) {
    VolumeFacts f;
    f.volume = "/";
    f.label = "Startup volume";
    f.is_system_drive = true;
    f.free_bytes = 5;
    f.total_bytes = 10;
    kalvera_platform::json::TextSink sink(kalvera_platform::json::TextSink::Style::Compact);
    // write_fields() adds just the members; the caller opens and closes the object around them.
    sink.begin_object();
    write_fields(sink, f);
    sink.end_object();
    EXPECT_EQ(sink.take(),
              R"({"volume":"/","label":"Startup volume","isSystemDrive":true,"usbInstanceId":null,"diskNumber":null,)"
              R"("freeBytes":5,"totalBytes":10,"readOnly":false,"removable":false})");
}

}  // namespace safety_test_cases
}  // namespace
