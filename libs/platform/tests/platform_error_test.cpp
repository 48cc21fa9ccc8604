/*
 * Checks the German and English wording of PlatformError and drives a fake DeviceEnumerator
 * through the interface its callers use. The text test walks a table of errors and compares
 * text(), which takes the language as an argument, and message(), which follows the language last
 * given to set_language. That setting is shared state, so a guard puts it back to German when the
 * test ends. The enumerator test needs no such guard, as it passes the language explicitly or
 * compares error values.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "kalvera_i18n/language.hpp"
#include "kalvera_platform/error.hpp"
#include "kalvera_platform/traits.hpp"

namespace {
namespace platform_error_test_cases {

using kalvera_i18n::UiLanguage;
using kalvera_platform::error::PlatformError;
using kalvera_platform::types::capability::CapabilityBlocker;
using kalvera_platform::types::management::ManagementError;
using kalvera_platform::types::management::PnpVetoType;

// Runs on scope exit, so the language goes back to German even if the test is left early by an
// exception. It sets German outright and does not remember what was set before.
struct LanguageGuard {
    ~LanguageGuard() { kalvera_i18n::set_language(UiLanguage::German); }
};

TEST(PlatformError, TextsInBothLanguages) {
    LanguageGuard guard;
    using P = PlatformError;
    struct Case {
        PlatformError error;
        std::string de;
        std::string en;
    };
    // Arguments such as the operation name, the blocker name and the fixture reason are inserted
    // untranslated: the reason "Eintrag 3 hat keinen Namen" stays German inside the English
    // sentence. The second timeout is the largest unsigned 64-bit number, which a signed
    // conversion would print as -1.
    const std::vector<Case> cases = {
        {P{P::NotAvailable{"rescan_hub", CapabilityBlocker::PlatformUnsupported}},
         "Operation 'rescan_hub' ist nicht verfügbar (PlatformUnsupported)",
         "Operation 'rescan_hub' is not available (PlatformUnsupported)"},
        {P{P::NotAvailable{"capture", CapabilityBlocker::GroupMembershipMissing}},
         "Operation 'capture' ist nicht verfügbar (GroupMembershipMissing)",
         "Operation 'capture' is not available (GroupMembershipMissing)"},
        {P{P::ElevationDeclined{}}, "Elevation vom Nutzer abgelehnt", "Elevation declined by the user"},
        {P{P::DeviceDisappeared{"read_descriptors"}}, "Gerät verschwand während 'read_descriptors'",
         "Device disappeared during 'read_descriptors'"},
        {P{P::Timeout{"read_descriptors", 4000}}, "Zeitüberschreitung bei 'read_descriptors' nach 4000 ms",
         "Timeout during 'read_descriptors' after 4000 ms"},
        {P{P::Timeout{"snapshot", 18446744073709551615ULL}},
         "Zeitüberschreitung bei 'snapshot' nach 18446744073709551615 ms",
         "Timeout during 'snapshot' after 18446744073709551615 ms"},
        // IOKit codes have the top bit set: unsigned decimal, no grouping.
        {P{P::Os{0xE00002C0u, "IOServiceGetMatchingServices"}},
         "Betriebssystemfehler 3758097088 bei 'IOServiceGetMatchingServices'",
         "Operating system error 3758097088 during 'IOServiceGetMatchingServices'"},
        {P{ManagementError{ManagementError::Vetoed{"Finder", PnpVetoType::WindowsApp}}},
         "Entfernen blockiert durch Finder (WindowsApp)", "Removal blocked by Finder (WindowsApp)"},
        {P{ManagementError{ManagementError::DeviceGone{}}}, "Gerät verschwand, bevor die Aktion abgeschlossen war",
         "Device disappeared before the action completed"},
        {P{P::Fixture{"registry.json", "Eintrag 3 hat keinen Namen"}},
         "Fixture 'registry.json' ist ungültig: Eintrag 3 hat keinen Namen",
         "Fixture 'registry.json' is invalid: Eintrag 3 hat keinen Namen"},
        {P{P::Backend{"read_descriptors", "invalid argument"}},
         "Backend-Fehler bei 'read_descriptors': invalid argument",
         "Backend error during 'read_descriptors': invalid argument"},
    };
    // From the second case on, the shared language is German when text(English) is checked, so a
    // text() that ignored its argument would fail here. German is set last for the same reason:
    // each pass hands that state to the next.
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.text(UiLanguage::German), c.de);
        EXPECT_EQ(c.error.text(UiLanguage::English), c.en);
        kalvera_i18n::set_language(UiLanguage::English);
        EXPECT_EQ(c.error.message(), c.en);
        kalvera_i18n::set_language(UiLanguage::German);
        EXPECT_EQ(c.error.message(), c.de);
    }
    // A wrapped management error shows exactly its own text.
    const ManagementError inner{ManagementError::HubDriverUnsupported{31}};
    for (auto lang : {UiLanguage::German, UiLanguage::English})
        EXPECT_EQ(PlatformError{inner}.text(lang), inner.text(lang));
}

// A test double of the bus seam, the way the monitor and the details request
// see any implementation.
class FakeEnumerator final : public kalvera_platform::traits::DeviceEnumerator {
public:
    std::expected<kalvera_platform::types::topology::BusSnapshot, PlatformError> snapshot() override {
        kalvera_platform::types::topology::BusSnapshot s;
        // fetch_add returns the count before the addition, so the first scan gets seq 1 and the
        // second seq 2.
        s.seq = scans_.fetch_add(1) + 1;
        s.taken_at_ms = 1700000000000;
        return s;
    }
    // Fails for whichever hub is passed, which gives the test a fixed error path.
    std::expected<kalvera_platform::traits::HubRescan, PlatformError> rescan_hub(
        const kalvera_platform::traits::HubRef&) override {
        return std::unexpected(PlatformError{PlatformError::DeviceDisappeared{"rescan_hub"}});
    }
    std::expected<kalvera_platform::types::descriptor::RawDescriptors, PlatformError> read_descriptors(
        const kalvera_platform::types::identity::DeviceRef& device) override {
        // A device without an instance id is reported as gone; with one, the caller gets
        // default-constructed descriptors.
        if (!device.instance_id)
            return std::unexpected(PlatformError{PlatformError::DeviceDisappeared{"read_descriptors"}});
        return kalvera_platform::types::descriptor::RawDescriptors{};
    }

private:
    // Atomic, so concurrent snapshot() calls would still draw distinct sequence numbers.
    std::atomic<std::uint64_t> scans_{0};
};

TEST(DeviceEnumerator, ServesThroughASharedInterface) {
    const std::shared_ptr<kalvera_platform::traits::DeviceEnumerator> bus = std::make_shared<FakeEnumerator>();
    const auto first = bus->snapshot();
    const auto second = bus->snapshot();
    // Stops the test before the arrow operator below, which is undefined on a std::expected that
    // holds an error.
    ASSERT_TRUE(first && second);
    EXPECT_EQ(second->seq, first->seq + 1);

    const auto missing = bus->rescan_hub({"hub-1", {"XHC1", {1}}});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(UiLanguage::English), "Device disappeared during 'rescan_hub'");

    // The std::nullopt stands for the missing instance id and selects the error branch of the
    // fake.
    const auto no_instance = bus->read_descriptors({"0011223344556677", {"XHC1", {1}}, std::nullopt});
    ASSERT_FALSE(no_instance);
    EXPECT_EQ(no_instance.error(), PlatformError{PlatformError::DeviceDisappeared{"read_descriptors"}});
}

}  // namespace platform_error_test_cases
}  // namespace
