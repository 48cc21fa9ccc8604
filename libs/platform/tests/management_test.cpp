/*
 * Pins the JSON words, the tagged forms and the German and English texts of the device management
 * types. Capabilities and eject outcomes are written both as compact text, where key order
 * matters, and as a tree, where keys are sorted. The vocabulary tests walk the enum tables entry
 * by entry, so a renamed, moved or added word fails here. The error test switches the process-wide
 * language and puts German back at the end.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kalvera_i18n/language.hpp"
#include "kalvera_platform/json/tree.hpp"
#include "kalvera_platform/types/management.hpp"

namespace {
namespace management_test_cases {

namespace json = kalvera_platform::json;
using namespace kalvera_platform::types::management;
using kalvera_i18n::UiLanguage;

// Restores German, the default, whatever a test selected.
struct LanguageGuard {
    // As a destructor this also runs when a test is left early, so the language cannot leak into
    // the next one.
    ~LanguageGuard() { kalvera_i18n::set_language(UiLanguage::German); }
};

TEST(ActionCapabilities, WritesSevenTaggedAvailabilitiesInOrder) {
    // all() gives every action the same availability, so the expected text repeats one fragment
    // seven times and only the keys and their order vary.
    const auto absent = ActionCapabilities::all(ActionAvailability::unsupported(UnsupportedReason::NotPresent));
    const std::string np = R"({"state":"unsupported","reason":"notPresent"})";
    EXPECT_EQ(json::to_compact(absent), R"({"eject":)" + np + R"(,"disable":)" + np + R"(,"enable":)" + np +
                                            R"(,"restart":)" + np + R"(,"cyclePort":)" + np + R"(,"renameLocal":)" +
                                            np + R"(,"writeFriendlyName":)" + np + "}");

    // PlatformUnsupported fills all seven actions first and three are then overwritten. The other
    // four must keep the refusal with its reason.
    const auto refused = ActionAvailability::unsupported(UnsupportedReason::PlatformUnsupported);
    ActionCapabilities storage = ActionCapabilities::all(refused);
    storage.eject = ActionAvailability::available();
    storage.rename_local = ActionAvailability::available();
    storage.restart = ActionAvailability::needs_elevation();
    const std::string pu = R"({"state":"unsupported","reason":"platformUnsupported"})";
    const std::string text = R"({"eject":{"state":"available"},"disable":)" + pu + R"(,"enable":)" + pu +
                             R"(,"restart":{"state":"needsElevation"},"cyclePort":)" + pu +
                             R"(,"renameLocal":{"state":"available"},"writeFriendlyName":)" + pu + "}";
    EXPECT_EQ(json::to_compact(storage), text);
    // Comparing trees ignores the order of keys, so this checks the content alone. The order is
    // covered by the text comparison above.
    EXPECT_EQ(json::to_tree(storage), nlohmann::json::parse(text));
    EXPECT_EQ(json::to_tree(refused).dump(), R"({"reason":"platformUnsupported","state":"unsupported"})");
    // Both values are in the unsupported state, so only the reason can make them differ.
    EXPECT_NE(ActionAvailability::unsupported(UnsupportedReason::NotPresent), refused);
}

TEST(EjectOutcome, IsExternallyTaggedInTextAndTree) {
    // An outcome without data is a bare string, while a veto becomes an object whose single key
    // names the outcome and whose value carries the details.
    EXPECT_EQ(json::to_compact(EjectOutcome::ok()), R"("ok")");
    EXPECT_EQ(json::to_compact(EjectOutcome::silent_noop()), R"("silentNoop")");
    // The quotes inside the component name make sure that it is escaped on its way into the text.
    const auto vetoed = EjectOutcome::vetoed(PnpVetoType::PendingClose, "com.apple.Spotlight \"mds\"");
    EXPECT_EQ(json::to_compact(vetoed),
              R"({"vetoed":{"vetoType":"pendingClose","component":"com.apple.Spotlight \"mds\""}})");
    EXPECT_EQ(json::to_tree(vetoed).dump(),
              R"({"vetoed":{"component":"com.apple.Spotlight \"mds\"","vetoType":"pendingClose"}})");
    EXPECT_EQ(json::to_tree(EjectOutcome::ok()), nlohmann::json("ok"));
    EXPECT_EQ(json::to_tree(PnpVetoType::InsufficientRights), nlohmann::json("insufficientRights"));
    // The veto type is the same on both sides, so the component has to take part in the
    // comparison.
    EXPECT_NE(vetoed, EjectOutcome::vetoed(PnpVetoType::PendingClose, "other"));
}

TEST(ManagementVocabulary, WordsAndNamesInOrder) {
    // Each pair is the JSON word and then the enumerator name, in the order of the enum's values.
    const std::vector<std::pair<std::string_view, std::string_view>> vetoes = {
        {"unknown", "Unknown"},
        {"legacyDevice", "LegacyDevice"},
        {"pendingClose", "PendingClose"},
        {"windowsApp", "WindowsApp"},
        {"windowsService", "WindowsService"},
        {"outstandingOpen", "OutstandingOpen"},
        {"device", "Device"},
        {"driver", "Driver"},
        {"illegalDeviceRequest", "IllegalDeviceRequest"},
        {"insufficientPower", "InsufficientPower"},
        {"nonDisableable", "NonDisableable"},
        {"legacyDriver", "LegacyDriver"},
        {"insufficientRights", "InsufficientRights"},
    };
    const auto veto_words = json::enum_words<PnpVetoType>();
    // The loop indexes both lists by the same counter, so a different length has to end the test
    // first.
    ASSERT_EQ(veto_words.size(), vetoes.size());
    for (std::size_t i = 0; i < vetoes.size(); ++i) {
        // The numeric value must equal the position, which means the values run from 0 without
        // gaps and the table lists them in that order.
        EXPECT_EQ(static_cast<std::size_t>(veto_words[i].value), i);
        EXPECT_EQ(veto_words[i].json, vetoes[i].first);
        EXPECT_EQ(veto_words[i].name, vetoes[i].second);
    }
    const std::vector<std::string_view> reasons = {"notRemovable",   "thirdPartyHubDriver", "notPresent",
                                                   "alreadyInState", "inputDeviceGuard",    "platformUnsupported"};
    // Only the values and JSON words are compared for the reasons, not the enumerator names as for
    // the vetoes.
    const auto reason_words = json::enum_words<UnsupportedReason>();
    ASSERT_EQ(reason_words.size(), reasons.size());
    for (std::size_t i = 0; i < reasons.size(); ++i) {
        EXPECT_EQ(static_cast<std::size_t>(reason_words[i].value), i);
        EXPECT_EQ(reason_words[i].json, reasons[i]);
    }
}

TEST(ManagementError, TextsInBothLanguages) {
    // Each pass of the loop ends in German anyway. The guard covers a pass that is broken off
    // while English is selected.
    LanguageGuard guard;
    using E = ManagementError;
    struct Case {
        ManagementError error;
        std::string de;
        std::string en;
    };
    // The code 4294967295 is the largest 32-bit unsigned value and would show as -1 if it were
    // formatted as signed. A veto text uses the enumerator name, OutstandingOpen, and not the JSON
    // word outstandingOpen.
    const std::vector<Case> cases = {
        {E{E::AccessDenied{}}, "Zugriff verweigert (CR_ACCESS_DENIED) — Elevation erforderlich",
         "Access denied (CR_ACCESS_DENIED) — elevation required"},
        {E{E::ElevationDeclined{}}, "Elevation vom Nutzer abgelehnt", "Elevation declined by the user"},
        {E{E::DeviceGone{}}, "Gerät verschwand, bevor die Aktion abgeschlossen war",
         "Device disappeared before the action completed"},
        {E{E::HubDriverUnsupported{31}}, "Hub-Treiber unterstützt diese Operation nicht (Code 31)",
         "Hub driver does not support this operation (code 31)"},
        {E{E::PortCycleTimeout{}}, "Zeitüberschreitung beim Warten auf das Gerät nach dem Port-Cycle",
         "Timeout waiting for the device after the port cycle"},
        {E{E::ConfigManager{4294967295u}}, "Configuration-Manager-Fehler 4294967295",
         "Configuration Manager error 4294967295"},
        {E{E::Win32{5}}, "Win32-Fehler 5", "Win32 error 5"},
        {E{E::Vetoed{"Spotlight", PnpVetoType::OutstandingOpen}},
         "Entfernen blockiert durch Spotlight (OutstandingOpen)", "Removal blocked by Spotlight (OutstandingOpen)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.text(UiLanguage::German), c.de);
        EXPECT_EQ(c.error.text(UiLanguage::English), c.en);
        // text() takes the language as an argument, while message() follows the process-wide
        // setting, so that setting has to change before each message() check.
        kalvera_i18n::set_language(UiLanguage::English);
        EXPECT_EQ(c.error.message(), c.en);
        kalvera_i18n::set_language(UiLanguage::German);
        EXPECT_EQ(c.error.message(), c.de);
    }
}

}  // namespace management_test_cases
}  // namespace
