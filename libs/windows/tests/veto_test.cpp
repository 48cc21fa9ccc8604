/*
 * Checks the finished veto sentences word for word in German and English. One test walks a table
 * of kinds, component names and expected texts, switching the UI language before each call; the
 * other passes a name that itself looks like a format pattern. Both change the language setting,
 * which outlives the test body, so the shared fixture sets it to German after each test.
 */
#include <gtest/gtest.h>

#include <string>

#include "kalvera_i18n/language.hpp"
#include "kalvera_windows/veto.hpp"

namespace {
namespace veto_test_cases {

using kalvera_i18n::UiLanguage;
using kalvera_platform::types::management::PnpVetoType;
using kalvera_windows::veto_explanation;

class Veto : public ::testing::Test {
protected:
    // Both tests end with English set. GoogleTest runs TearDown even after a failed assertion, so
    // the next test starts from German either way.
    void TearDown() override { kalvera_i18n::set_language(UiLanguage::German); }
};

// The expected sentences are written out in full instead of being built from the patterns, so a
// changed wording in either language has to be changed here too.
TEST_F(Veto, EveryKindHasItsSentenceInBothLanguages) {
    struct Case {
        PnpVetoType kind;
        const char* component;
        const char* de;
        const char* en;
    };
    // An empty component checks the substitute name, also inside parentheses, as in the
    // LegacyDriver row. Rows with "x" or an empty name whose sentence lacks that name check that
    // patterns without a placeholder ignore it. A new veto kind needs its own row, since the loop
    // covers only what is listed.
    const Case cases[] = {
        {PnpVetoType::Unknown, "", "Eine Komponente blockiert das Entfernen; Windows nennt keinen Grund.",
         "A component is blocking removal; Windows gives no reason."},
        {PnpVetoType::LegacyDevice, "Stick", "Stick ist ein Legacy-Gerät ohne Unterstützung für sicheres Entfernen.",
         "Stick is a legacy device without support for safe removal."},
        {PnpVetoType::PendingClose, "Finder",
         "Finder schließt das Gerät gerade — ein zweiter Versuch gleich hilft oft.",
         "Finder is closing the device — a second attempt shortly after often works."},
        {PnpVetoType::WindowsApp, "Word", "Word hat das Gerät noch geöffnet.", "Word still has the device open."},
        {PnpVetoType::WindowsService, "Spooler", "Der Dienst Spooler benutzt das Gerät noch.",
         "The service Spooler is still using the device."},
        {PnpVetoType::OutstandingOpen, "x.exe", "x.exe hält noch ein Handle auf das Gerät offen.",
         "x.exe still holds an open handle to the device."},
        {PnpVetoType::Device, "usbstor", "Der Treiber (usbstor) lässt das Entfernen nicht zu.",
         "The driver (usbstor) does not allow removal."},
        {PnpVetoType::Driver, "usbstor", "Der Treiber (usbstor) lässt das Entfernen nicht zu.",
         "The driver (usbstor) does not allow removal."},
        {PnpVetoType::LegacyDriver, "", "Der Treiber (Eine Komponente) lässt das Entfernen nicht zu.",
         "The driver (A component) does not allow removal."},
        {PnpVetoType::IllegalDeviceRequest, "x", "Windows hat die Anfrage abgelehnt — das Gerät ist nicht entfernbar.",
         "Windows rejected the request — the device cannot be removed."},
        {PnpVetoType::InsufficientPower, "x", "Windows meldet unzureichende Stromversorgung für diesen Vorgang.",
         "Windows reports insufficient power for this operation."},
        {PnpVetoType::NonDisableable, "", "Dieses Gerät kann im laufenden Betrieb nicht entfernt werden.",
         "This device cannot be removed while the system is running."},
        {PnpVetoType::InsufficientRights, "x", "Für diese Aktion fehlen die Rechte.",
         "Insufficient rights for this action."},
    };
    // The language is set before each call because veto_explanation reads it at that moment.
    // EXPECT_EQ lets the loop go on after a mismatch, so one run reports every wrong sentence.
    for (const auto& c : cases) {
        kalvera_i18n::set_language(UiLanguage::German);
        EXPECT_EQ(veto_explanation(c.kind, c.component), c.de);
        kalvera_i18n::set_language(UiLanguage::English);
        EXPECT_EQ(veto_explanation(c.kind, c.component), c.en);
    }
}

// The name is inserted as an argument and not parsed again: "{0} {}" fills the single placeholder
// of the WindowsApp pattern and appears literally in the result. Pasting the name into the pattern
// before formatting would break this.
TEST_F(Veto, BracesInTheComponentNameAreKeptAsTheyAre) {
    kalvera_i18n::set_language(UiLanguage::English);
    EXPECT_EQ(veto_explanation(PnpVetoType::WindowsApp, "{0} {}"), "{0} {} still has the device open.");
}

}  // namespace veto_test_cases
}  // namespace
