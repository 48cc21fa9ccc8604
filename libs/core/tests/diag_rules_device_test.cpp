// The rules that read one device record: speed and companion (D-001, D-002,
// D-003), enumeration, problem code and driver (D-004, D-009, D-014).

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "diag_test_support.hpp"
#include "kalvera_core/diagnostics/rules/d001_speed_mismatch.hpp"
#include "kalvera_core/diagnostics/rules/d002_gen2_mismatch.hpp"
#include "kalvera_core/diagnostics/rules/d003_companion_port.hpp"
#include "kalvera_core/diagnostics/rules/d004_enumeration.hpp"
#include "kalvera_core/diagnostics/rules/d009_problem_code.hpp"
#include "kalvera_core/diagnostics/rules/d014_driver_error.hpp"

namespace {
namespace diag_rules_device_test_cases {

using namespace diag_test;
using namespace kalvera_core::diagnostics;
using kalvera_i18n::UiLanguage;
using kalvera_platform::types::diagnostics::FindingSeverity;
using Speed = dev::Speed;
using Status = dev::ConnectionStatus;
using Lines = std::vector<std::string>;

const rules::SpeedMismatch d001;
const rules::Gen2Mismatch d002;
const rules::CompanionPort d003;
const rules::EnumerationFailure d004;
const rules::ProblemCode d009;
const rules::DriverError d014;

// The default bcdUSB of 0x0210 is below 3.00, so D-001 adds no descriptor hint and its evidence
// stays at two lines. The product name "Stick" turns up in the expected texts.
dev::UsbDevice running(Speed speed, Speed capable, std::uint16_t bcd_usb = 0x0210) {
    dev::UsbDevice d = device("0011223344556677");
    d.product = "Stick";
    d.speed = speed;
    d.capable_speed = capable;
    d.bcd_usb = bcd_usb;
    return d;
}

// D-001 and D-003 fire together when a device capable of SuperSpeed runs below it; an unknown
// speed counts as below. D-002 covers the next step: running at SuperSpeed Gen 1 while capable of
// more. So no row sets both flags. A device already at Gen 1x2 with Gen 2x1 capability triggers
// none of them, and neither does a Low-Speed device that could do High-Speed.
TEST(DiagSpeedRules, WhichRulesFire) {
    const struct {
        Speed speed;
        Speed capable;
        bool usb2_mismatch;  // D-001 and D-003
        bool gen2_mismatch;  // D-002
    } cases[] = {
        {Speed::HighSpeed, Speed::SuperSpeedGen1, true, false},
        {Speed::Unknown, Speed::SuperSpeedGen1, true, false},
        {Speed::FullSpeed, Speed::SuperSpeedPlusGen2x2, true, false},
        {Speed::HighSpeed, Speed::SuperSpeedPlusGen2x1, true, false},
        {Speed::SuperSpeedGen1, Speed::SuperSpeedPlusGen2x1, false, true},
        {Speed::SuperSpeedGen1, Speed::SuperSpeedGen1x2, false, true},
        {Speed::SuperSpeedGen1x2, Speed::SuperSpeedPlusGen2x1, false, false},
        {Speed::SuperSpeedGen1, Speed::SuperSpeedGen1, false, false},
        {Speed::LowSpeed, Speed::HighSpeed, false, false},
        {Speed::HighSpeed, Speed::HighSpeed, false, false},
    };
    for (const auto& c : cases) {
        const auto s = snapshot_with_device(running(c.speed, c.capable));
        // The speeds are enum values without text here, so a failure names the pair by their
        // numbers.
        const auto what = fmt::format("{} / {}", static_cast<int>(c.speed), static_cast<int>(c.capable));
        EXPECT_EQ(evaluate(d001, s).size(), c.usb2_mismatch ? 1u : 0u) << what;
        EXPECT_EQ(evaluate(d003, s).size(), c.usb2_mismatch ? 1u : 0u) << what;
        EXPECT_EQ(evaluate(d002, s).size(), c.gen2_mismatch ? 1u : 0u) << what;
    }
}

// Without a LanguageGuard the rules write German, so the first half expects German texts. The
// unknown speed is spelled out as "unbekannt" instead of being left out.
TEST(DiagSpeedRules, SpeedMismatchEvidence) {
    const auto s = snapshot_with_device(running(Speed::Unknown, Speed::SuperSpeedGen1));
    const auto drafts = evaluate(d001, s);
    ASSERT_EQ(drafts.size(), 1u);
    const auto& d = drafts[0];
    EXPECT_EQ(d.severity, FindingSeverity::Warning);
    EXPECT_EQ(d.recommendation_key, "diag.rec.d001");
    EXPECT_EQ(d.device_id, "0011223344556677");
    EXPECT_EQ(d.port_key, key({1}));
    EXPECT_EQ(descriptions(d),
              (Lines{"V2-Flags: DeviceIsSuperSpeedCapableOrHigher gesetzt, DeviceIsOperatingAtSuperSpeedOrHigher nicht "
                     "(Stick)",
                     "Betrieb: unbekannt, Fähigkeit: SuperSpeed (5 Gbit/s)"}));
    EXPECT_EQ(d.evidence[0].source, DataSource::ConnectionInfoV2);
    EXPECT_EQ(d.evidence[1].quality, DataQuality::Reported);

    // The version is read digit by digit from the BCD value: 0x0310 becomes "3.10". From 0x0300
    // on, the hint follows as a third line. It is marked Derived, unlike the operating line,
    // because it only supports the finding.
    for (const auto& [bcd, hint] :
         std::vector<std::pair<std::uint16_t, std::string>>{{0x0300, "3.00"}, {0x0310, "3.10"}, {0x0320, "3.20"}}) {
        LanguageGuard english(UiLanguage::English);
        const auto with_hint =
            evaluate(d001, snapshot_with_device(running(Speed::HighSpeed, Speed::SuperSpeedGen1, bcd)));
        // Stops before index 2 is read when the hint is missing.
        ASSERT_EQ(with_hint[0].evidence.size(), 3u);
        EXPECT_EQ(with_hint[0].evidence[1].description,
                  "Operating at: High-Speed (480 Mbit/s), capable of: SuperSpeed (5 Gbit/s)");
        EXPECT_EQ(with_hint[0].evidence[2], (rule::Evidence{"Device descriptor reports bcdUSB " + hint +
                                                                " (supplementary hint, not conclusive on its own)",
                                                            DataQuality::Derived, DataSource::DeviceDescriptor}));
    }
}

TEST(DiagSpeedRules, Gen2MismatchEvidence) {
    // Evaluated before the guard below switches the language, since a rule words its evidence
    // while it is being evaluated.
    const auto german =
        evaluate(d002, snapshot_with_device(running(Speed::SuperSpeedGen1, Speed::SuperSpeedPlusGen2x2)));
    ASSERT_EQ(german.size(), 1u);
    EXPECT_EQ(descriptions(german[0]),
              (Lines{"V2-Flags: DeviceIsSuperSpeedPlusCapableOrHigher gesetzt, "
                     "DeviceIsOperatingAtSuperSpeedPlusOrHigher nicht (Stick)",
                     "Betrieb: SuperSpeed (5 Gbit/s), Fähigkeit: SuperSpeed+ Gen 2x2 (20 Gbit/s)"}));
    LanguageGuard english(UiLanguage::English);
    // Gen 2x1 instead of Gen 2x2: the capability text has to change with the lane count, from 20
    // to 10 Gbit/s.
    const auto drafts =
        evaluate(d002, snapshot_with_device(running(Speed::SuperSpeedGen1, Speed::SuperSpeedPlusGen2x1)));
    ASSERT_EQ(drafts.size(), 1u);
    EXPECT_EQ(drafts[0].severity, FindingSeverity::Info);
    EXPECT_EQ(drafts[0].recommendation_key, "diag.rec.d002");
    EXPECT_EQ(descriptions(drafts[0]),
              (Lines{"V2 flags: DeviceIsSuperSpeedPlusCapableOrHigher set, DeviceIsOperatingAtSuperSpeedPlusOrHigher "
                     "not set (Stick)",
                     "Operating at: SuperSpeed (5 Gbit/s), capable of: SuperSpeed+ Gen 2x1 (10 Gbit/s)"}));
}

// The same mismatch gets a different weight depending on the connector. Without a companion port
// the connector itself is the limit, so the finding is only Info with its own recommendation; with
// one, SuperSpeed is within reach and it becomes a Warning.
TEST(DiagSpeedRules, CompanionPortDecidesSeverityAndKey) {
    auto ports = std::vector<topo::UsbPort>{
        port(key({1}), Status::DeviceConnected, running(Speed::HighSpeed, Speed::SuperSpeedGen1))};
    const auto without = evaluate(d003, snapshot_with(ports));
    ASSERT_EQ(without.size(), 1u);
    EXPECT_EQ(without[0].severity, FindingSeverity::Info);
    EXPECT_EQ(without[0].recommendation_key, "diag.rec.d003_no_companion");
    EXPECT_EQ(descriptions(without[0]),
              (Lines{"Kein Companion-Port gemeldet — dieser Anschluss unterstützt nur USB 2.0",
                     "Stick ist SuperSpeed-fähig, läuft aber nicht so"}));
    EXPECT_EQ(without[0].evidence[0].source, DataSource::PortConnectorProperties);

    // Only this field changes between the two evaluations, so every difference in the result comes
    // from the companion.
    ports[0].companion = key({5});
    const auto with = evaluate(d003, snapshot_with(ports));
    EXPECT_EQ(with[0].severity, FindingSeverity::Warning);
    EXPECT_EQ(with[0].recommendation_key, "diag.rec.d003");
    EXPECT_EQ(with[0].port_key, key({1})) << "the device's own port, not the companion";
    // An equal dedup key means a FindingStore would treat both as one finding whose severity and
    // evidence changed, not as two.
    EXPECT_EQ(with[0].dedup_key(), without[0].dedup_key());
    LanguageGuard english(UiLanguage::English);
    EXPECT_EQ(descriptions(evaluate(d003, snapshot_with(ports))[0]),
              (Lines{"Companion port present (Port 5) — the same connector supports SuperSpeed",
                     "Stick is SuperSpeed-capable but is not running that way"}));
}

// An empty code stands for a device without a problem code. The ids default to ordinary values;
// tests pass 0 and 2 to get the placeholder ID that D-004 looks for.
dev::UsbDevice with_code(std::optional<std::uint32_t> code, std::uint16_t vid = 0x1234, std::uint16_t pid = 0x5678) {
    dev::UsbDevice d = device("00000000000000aa", vid, pid);
    d.product = "Maus";
    d.problem_code = code;
    return d;
}

// With no device record the finding hangs on the port alone. The text then shows the port label in
// the brackets where the product name would otherwise be, so "Port 3" appears twice.
TEST(DiagEnumerationRule, FailedPortWithoutDevice) {
    const auto drafts = evaluate(d004, snapshot_with({port(key({3}), Status::DeviceFailedEnumeration)}));
    ASSERT_EQ(drafts.size(), 1u);
    EXPECT_EQ(drafts[0].severity, FindingSeverity::Error);
    EXPECT_EQ(drafts[0].recommendation_key, "diag.rec.d004");
    EXPECT_EQ(drafts[0].device_id, std::nullopt);
    EXPECT_EQ(descriptions(drafts[0]), (Lines{"ConnectionStatus = DeviceFailedEnumeration an Port 3 (Port 3)"}));
}

// Three things trigger D-004 on their own: a failed connection status, the placeholder ID
// VID_0000&PID_0002, or problem code 31. Other codes only add a line once one of these applies.
// Code 28 then points to the driver finding, while code 9 is simply named. On a connected port,
// codes 28 and 43 give no draft, nor does PID 3, which is not the placeholder.
TEST(DiagEnumerationRule, TriggersAndEvidenceLines) {
    const struct {
        Status status;
        dev::UsbDevice device;
        Lines lines;  // empty: no draft
    } cases[] = {
        {Status::DeviceConnected,
         with_code(std::nullopt, 0, 2),
         {"ConnectionStatus = DeviceConnected an Port 1 (Maus)",
          "Gerät trägt die Platzhalter-Kennung VID_0000&PID_0002 — der Gerätedeskriptor war nicht lesbar"}},
        {Status::DeviceConnected,
         with_code(31),
         {"ConnectionStatus = DeviceConnected an Port 1 (Maus)", "Problem-Code 31 am Devnode"}},
        {Status::DeviceGeneralFailure,
         with_code(28),
         {"ConnectionStatus = DeviceGeneralFailure an Port 1 (Maus)",
          "Zusätzlich Problem-Code 28 (Treiberinstallation) — Einzelheiten siehe Treiberbefund"}},
        {Status::DeviceGeneralFailure,
         with_code(9, 0, 2),
         {"ConnectionStatus = DeviceGeneralFailure an Port 1 (Maus)",
          "Gerät trägt die Platzhalter-Kennung VID_0000&PID_0002 — der Gerätedeskriptor war nicht lesbar",
          "Problem-Code 9 am Devnode"}},
        {Status::DeviceConnected, with_code(28), {}},
        {Status::DeviceConnected, with_code(43), {}},
        {Status::DeviceConnected, with_code(std::nullopt, 0, 3), {}},
    };
    for (const auto& c : cases) {
        const auto drafts = evaluate(d004, snapshot_with({port(key({1}), c.status, c.device)}));
        // An empty list of lines marks a row without a draft; it has to leave the loop before
        // drafts[0] is read.
        if (c.lines.empty()) {
            EXPECT_TRUE(drafts.empty()) << c.device.problem_code.value_or(0);
            continue;
        }
        ASSERT_EQ(drafts.size(), 1u);
        EXPECT_EQ(descriptions(drafts[0]), c.lines);
        EXPECT_EQ(drafts[0].device_id, "00000000000000aa");
        EXPECT_EQ(drafts[0].evidence.back().quality, DataQuality::Reported);
    }

    LanguageGuard english(UiLanguage::English);
    // All three kinds of line at once, in fixed order: status, descriptor, problem code. The
    // indexes 1 and 2 below depend on that order.
    const auto en = evaluate(d004, snapshot_with({port(key({1}), Status::DeviceGeneralFailure, with_code(9, 0, 2))}));
    EXPECT_EQ(descriptions(en[0]),
              (Lines{"ConnectionStatus = DeviceGeneralFailure at Port 1 (Maus)",
                     "Device carries the placeholder ID VID_0000&PID_0002 — the device descriptor could not be read",
                     "Problem code 9 on the devnode"}));
    EXPECT_EQ(en[0].evidence[1].source, DataSource::DeviceDescriptor);
    EXPECT_EQ(en[0].evidence[2].source, DataSource::DeviceProblemCode);
}

// Sorts the codes between D-009 and D-014. Codes 43 and 10 go to D-009, each with its own
// recommendation key; the driver codes 28, 37, 38, 39, 48 and 52 go to D-014 and share one key.
// Codes 22, 4 and 53 belong to neither. D-004 stays silent in every row, so no code here is
// reported twice.
TEST(DiagProblemCodeRules, CodesAndTexts) {
    const struct {
        std::uint32_t code;
        std::size_t d004;
        const char* d009_key;  // nullptr: no D-009
        const char* text;      // D-009 or D-014 line, German
    } cases[] = {
        {43, 0, "diag.rec.d009_43",
         "DEVPKEY_Device_ProblemCode = 43 (CM_PROB_FAILED_POST_START — Windows hat das Gerät angehalten) an Maus"},
        {10, 0, "diag.rec.d009_10",
         "DEVPKEY_Device_ProblemCode = 10 (CM_PROB_FAILED_START — das Gerät ließ sich nicht starten) an Maus"},
        {28, 0, nullptr, "DEVPKEY_Device_ProblemCode = 28 (CM_PROB_FAILED_INSTALL — kein Treiber installiert) an Maus"},
        {37, 0, nullptr,
         "DEVPKEY_Device_ProblemCode = 37 (CM_PROB_FAILED_DRIVER_ENTRY — DriverEntry schlug fehl) an Maus"},
        {38, 0, nullptr,
         "DEVPKEY_Device_ProblemCode = 38 (CM_PROB_DRIVER_FAILED_PRIOR_UNLOAD — vorheriger Treiber nicht entladen) an "
         "Maus"},
        {39, 0, nullptr, "DEVPKEY_Device_ProblemCode = 39 (CM_PROB_DRIVER_FAILED_LOAD — Treiber lädt nicht) an Maus"},
        {48, 0, nullptr,
         "DEVPKEY_Device_ProblemCode = 48 (CM_PROB_DRIVER_BLOCKED — Treiber von Windows blockiert) an Maus"},
        {52, 0, nullptr, "DEVPKEY_Device_ProblemCode = 52 (CM_PROB_UNSIGNED_DRIVER — Treibersignatur fehlt) an Maus"},
        {22, 0, nullptr, nullptr},
        {4, 0, nullptr, nullptr},
        {53, 0, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        const auto s = snapshot_with_device(with_code(c.code));
        const auto p9 = evaluate(d009, s);
        const auto p14 = evaluate(d014, s);
        EXPECT_EQ(evaluate(d004, s).size(), c.d004) << c.code;
        EXPECT_EQ(p9.size(), c.d009_key ? 1u : 0u) << c.code;
        // A row with a text but no D-009 key is a driver code. Code 28 has a text and a null key,
        // so D-014 must fire; code 22 has neither, so both rules must stay quiet.
        const bool driver = c.text != nullptr && c.d009_key == nullptr;
        EXPECT_EQ(p14.size(), driver ? 1u : 0u) << c.code;
        const auto& hit = c.d009_key ? p9 : p14;
        // For a row without a text, hit refers to the empty D-014 result, so the checks that read
        // hit[0] must be skipped.
        if (c.text == nullptr) continue;
        ASSERT_EQ(hit.size(), 1u) << c.code;
        EXPECT_EQ(descriptions(hit[0]), Lines{c.text});
        EXPECT_EQ(hit[0].severity, FindingSeverity::Error);
        EXPECT_EQ(hit[0].evidence[0].source, DataSource::DeviceProblemCode);
        EXPECT_EQ(hit[0].recommendation_key, c.d009_key ? c.d009_key : "diag.rec.d014");
    }
}

// One code for each rule is enough here: the split between the rules is covered by the German
// table, and this test only checks that the wording follows the language.
TEST(DiagProblemCodeRules, EnglishTexts) {
    LanguageGuard english(UiLanguage::English);
    EXPECT_EQ(descriptions(evaluate(d009, snapshot_with_device(with_code(43)))[0]),
              Lines{"DEVPKEY_Device_ProblemCode = 43 (CM_PROB_FAILED_POST_START — Windows has stopped the device) on "
                    "Maus"});
    EXPECT_EQ(descriptions(evaluate(d014, snapshot_with_device(with_code(38)))[0]),
              Lines{"DEVPKEY_Device_ProblemCode = 38 (CM_PROB_DRIVER_FAILED_PRIOR_UNLOAD — previous driver was not "
                    "unloaded) on Maus"});
}

}  // namespace diag_rules_device_test_cases
}  // namespace
