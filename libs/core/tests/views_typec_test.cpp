/*
 * Checks the views built from a device's BOS descriptor: pd_declarations turns Power Delivery
 * capabilities into facts and a summary line, and diagnose turns a device class plus Billboard
 * alternate modes into a diagnosis. Small builders assemble descriptors in memory, and the tests
 * hand them over by pointer, with null standing for a device without a BOS. Summary texts follow
 * the UI language, so the tests that compare them open a LanguageScope before building the view.
 * One test for each of the two views also serialises it and parses the text back, which pins key
 * names, key order and enum spellings.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "kalvera_core/typec/billboard.hpp"
#include "kalvera_core/typec/pd.hpp"
#include "kalvera_platform/json/write.hpp"
#include "views_snapshot.hpp"

namespace {
namespace views_typec_test_cases {

namespace pd = kalvera_core::typec::pd;
namespace bb = kalvera_core::typec::billboard;
namespace bos = kalvera_descriptors::bos;
using kalvera_i18n::UiLanguage;
using views_test::LanguageScope;
using Cap = bos::BosCapability;
using Q = kalvera_platform::quality::Qualified<std::uint32_t>;
using kalvera_platform::quality::DataQuality;
using kalvera_platform::quality::DataSource;

bos::BosDescriptor bos_of(std::vector<Cap::Variant> capabilities) {
    bos::BosDescriptor d;
    // The list was taken by value, so its elements can be moved out without touching the caller's
    // data. Order is kept, which matters where two capabilities of one kind follow each other.
    for (auto& c : capabilities) d.capabilities.push_back(Cap{std::move(c)});
    return d;
}

// Peak power is fixed at 20000 mW, while the peak time stays undeclared unless a test passes one.
// That lets a test tell a missing value from a declared one.
Cap::PdConsumerPort consumer(std::uint32_t min_mv, std::uint32_t max_mv, std::uint64_t max_mw,
                             std::optional<std::uint64_t> peak_time = std::nullopt) {
    Cap::PdConsumerPort c;
    c.capabilities = bos::PdPortCapabilities::from_raw(0x0006);
    c.min_voltage_mv = min_mv;
    c.max_voltage_mv = max_mv;
    c.max_operating_power_mw = max_mw;
    c.peak_operating_power_mw = 20000;
    c.peak_power_time_ms = peak_time;
    return c;
}

// Carries quality, source and note besides the number, because the consumer facts are compared as
// whole qualified values. A right number with the wrong provenance has to fail.
Q declared(std::uint32_t v) {
    return Q::with_note(v, DataQuality::Reported, DataSource::BosPdConsumerPort, "declared_not_measured");
}

TEST(ViewsPowerDelivery, WithoutDeclarationsOnlyTheUnavailableContract) {
    const auto contract_note = std::optional<std::string>("pd_contract_not_exposed_by_windows");
    // Two inputs share one expectation: no BOS at all, and a BOS without any Power Delivery
    // capability. The lambda's descriptor is gone once it returns, so the result is read after its
    // input has been destroyed.
    for (const auto& result : {pd::pd_declarations(nullptr), [] {
                                   const auto b = bos_of({Cap::Usb2Extension{}});
                                   return pd::pd_declarations(&b);
                               }()}) {
        EXPECT_EQ(result.capability, std::nullopt);
        EXPECT_EQ(result.consumer, std::nullopt);
        EXPECT_EQ(result.provider, std::nullopt);
        // Even with nothing declared, the contract is present and gives its reason in the note,
        // whereas the three declaration parts are simply empty.
        EXPECT_EQ(result.contract.voltage_mv,
                  Q::unavailable(DataSource::BosPdCapability, "pd_contract_not_exposed_by_windows"));
        EXPECT_EQ(result.contract.source_pdos.value, std::nullopt);
        EXPECT_EQ(result.contract.source_pdos.note, contract_note);
        EXPECT_EQ(result.contract.selected_pdo_index.quality, DataQuality::Unavailable);
    }
}

TEST(ViewsPowerDelivery, ConsumerSummaryInBothLanguages) {
    struct Case {
        Cap::PdConsumerPort port;
        std::string_view english;
        std::string_view german;
    };
    // Equal limits collapse to one voltage, so 5000 to 5000 mV reads "5.0 V". Decimals are cut,
    // not rounded: 3350 mV gives 3.3, 19999 mV gives 19.9 and 4294967295 mW gives 4294967.2. The
    // last case is one above the 32-bit maximum, so the power part drops out and the voltage range
    // remains. German changes the decimal separator but adds no grouping.
    const Case cases[] = {
        {consumer(5000, 20000, 15000), "5.0\u201320.0 V, max. 15.0 W", "5,0\u201320,0 V, max. 15,0 W"},
        {consumer(5000, 5000, 4500), "5.0 V, max. 4.5 W", "5,0 V, max. 4,5 W"},
        {consumer(3350, 19999, 4294967295ULL), "3.3\u201319.9 V, max. 4294967.2 W",
         "3,3\u201319,9 V, max. 4294967,2 W"},
        {consumer(5000, 9000, 4294967296ULL), "5.0\u20139.0 V", "5,0\u20139,0 V"},
    };
    for (const auto& c : cases) {
        const auto b = bos_of({c.port});
        {
            // The inner braces end the English scope before the German one starts, so the two
            // never overlap.
            const LanguageScope en(UiLanguage::English);
            EXPECT_EQ(pd::pd_declarations(&b).consumer->summary, c.english);
        }
        const LanguageScope de(UiLanguage::German);
        EXPECT_EQ(pd::pd_declarations(&b).consumer->summary, c.german);
    }
}

TEST(ViewsPowerDelivery, ConsumerFactsCarryTheirProvenance) {
    auto b = bos_of({consumer(5000, 20000, 15000, 1500)});
    // Copied by value because the returned declarations are a temporary that dies at the end of
    // this statement; a reference into it would dangle.
    auto view = *pd::pd_declarations(&b).consumer;
    EXPECT_EQ(view.facts.min_voltage_mv, declared(5000));
    EXPECT_EQ(view.facts.max_voltage_mv, declared(20000));
    EXPECT_EQ(view.facts.max_operating_power_mw, declared(15000));
    EXPECT_EQ(view.facts.peak_operating_power_mw, declared(20000));
    EXPECT_EQ(view.peak_power_time_ms, declared(1500));
    // The builder's raw value 0x0006 has bit 0 clear and bits 1 and 2 set, which gives false,
    // true, true in that order.
    EXPECT_EQ(view.operates_under, (pd::PdPortModes{false, true, true}));

    // Too large for 32 bits, and no declared peak time.
    b = bos_of({consumer(5000, 20000, 5000000000ULL, std::nullopt)});
    view = *pd::pd_declarations(&b).consumer;
    // 5000000000 must not wrap to 705032704, its low 32 bits. The fact becomes unavailable
    // instead, with a note that differs from the one for a value never declared, as the peak time
    // shows.
    EXPECT_EQ(view.facts.max_operating_power_mw,
              Q::unavailable(DataSource::BosPdConsumerPort, "declared_value_implausible"));
    EXPECT_EQ(view.peak_power_time_ms, Q::unavailable(DataSource::BosPdConsumerPort, "bos_capability_not_declared"));
}

TEST(ViewsPowerDelivery, CapabilityProviderAndTheLastOneCounts) {
    Cap::PowerDelivery power;
    // The sum is 0x5114. Bit 2 is Power Delivery support, bit 4 the consumer role, bit 8 the AC
    // supply and bit 14 the use of VBUS; the 2 shifted by 11 is the battery count. Bits 1 and 3
    // stay clear, so battery charging and the provider role must read false.
    power.attributes = bos::PdAttributes::from_raw((1U << 2) | (1U << 4) | (1U << 8) | (2U << 11) | (1U << 14));
    power.bm_provider_ports = 0x0001;
    power.bm_consumer_ports = 0x0002;
    power.bcd_bc_version = 0x0120;
    power.bcd_pd_version = 0x0300;
    power.bcd_usb_type_c_version = 0x0000;
    Cap::PdProviderPort provider;
    provider.capabilities = bos::PdPortCapabilities::from_raw(0x0001);
    // Three objects are counted but none is supplied, so the view has to pass on the declared
    // count rather than the length of its list.
    provider.declared_pdo_count = 3;
    // The provider sits between the two consumer ports, so the later consumer must replace the
    // earlier one without disturbing the provider.
    const auto b = bos_of({power, consumer(5000, 5000, 1000), provider, consumer(9000, 9000, 2000)});
    const auto result = pd::pd_declarations(&b);

    ASSERT_TRUE(result.capability);
    const auto& c = *result.capability;
    EXPECT_EQ(c.raw_attributes, power.attributes.raw);
    EXPECT_TRUE(c.supports_power_delivery);
    EXPECT_FALSE(c.supports_battery_charging);
    EXPECT_TRUE(c.is_consumer);
    EXPECT_FALSE(c.is_provider);
    EXPECT_TRUE(c.powered_by_ac);
    EXPECT_EQ(c.battery_count, 2);
    EXPECT_TRUE(c.uses_vbus);
    EXPECT_EQ(c.provider_ports, 1);
    EXPECT_EQ(c.consumer_ports, 2);
    EXPECT_EQ(c.battery_charging_version, "1.20");
    EXPECT_EQ(c.power_delivery_version, "3.00");
    EXPECT_EQ(c.type_c_version, "0.00");
    // Each byte is printed as hex digits rather than converted to decimal, hence the letters. The
    // earlier versions show the padding: 0x0120 gives "1.20", with no leading zero before the
    // point but two digits after it.
    EXPECT_EQ(pd::version_text(0x1A0F), "1a.0f");

    ASSERT_TRUE(result.consumer);
    EXPECT_EQ(result.consumer->facts.min_voltage_mv, declared(9000));  // the second one
    ASSERT_TRUE(result.provider);
    EXPECT_EQ(result.provider->declared_pdo_count, 3);
    EXPECT_TRUE(result.provider->power_data_objects.empty());
    EXPECT_TRUE(result.provider->operates_under.battery_charging);

    // ordered_json keeps the keys in the order of the text. The plain json type sorts them, which
    // would put "contract" ahead of "provider" and hide the order the writer chose.
    const auto json = nlohmann::ordered_json::parse(kalvera_platform::json::to_compact(result));
    std::vector<std::string> keys;
    for (const auto& item : json.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"capability", "consumer", "provider", "contract"}));
    EXPECT_EQ(json["capability"]["powerDeliveryVersion"], "3.00");
    EXPECT_EQ(json["consumer"]["facts"]["minVoltageMv"]["source"], "bos_pd_consumer_port");
    // An empty list has to arrive as an empty array; null would not compare equal.
    EXPECT_EQ(json["provider"]["powerDataObjects"], nlohmann::ordered_json::array());
    EXPECT_EQ(json["contract"]["voltageMv"]["note"], "pd_contract_not_exposed_by_windows");
}

// The index comes last so that it can default to 0, although the aggregate stores it second, right
// after the SVID.
bos::BillboardAltMode mode(std::uint16_t svid, bos::AltModeState state, std::uint8_t index = 0) {
    return bos::BillboardAltMode{svid, index, 0, state};
}

bos::BosDescriptor billboard_bos(std::vector<bos::BillboardAltMode> modes) {
    Cap::Billboard b;
    // The count has to be read before the next line moves the list away. The Billboard then goes
    // behind another capability, so a lookup that takes the first entry would miss it.
    b.declared_alternate_mode_count = static_cast<std::uint8_t>(modes.size());
    b.modes = std::move(modes);
    return bos_of({Cap::Usb2Extension{}, b});
}

TEST(ViewsBillboard, NoDiagnosisWithoutBillboardOrModes) {
    EXPECT_EQ(bb::diagnose(0x00, nullptr), std::nullopt);
    EXPECT_EQ(bb::diagnose(std::nullopt, nullptr), std::nullopt);
    const auto no_billboard = bos_of({Cap::Usb2Extension{}});
    // Neither class 0x00, an unknown class nor 0xEF is the Billboard class 0x11. With that class a
    // missing BOS does give a diagnosis, as a case in the next test shows.
    EXPECT_EQ(bb::diagnose(0xEF, &no_billboard), std::nullopt);
    // An undecodable capability of the billboard's type declares no modes.
    const auto undecoded = bos_of({Cap::Unknown{bos::kBillboardCode, {1, 2, 3}, {}}});
    EXPECT_EQ(bb::diagnose(0x00, &undecoded), std::nullopt);
}

TEST(ViewsBillboard, SummaryRowsInBothLanguages) {
    using S = bos::AltModeState;
    const std::vector<std::string> keys(std::begin(bb::kRecommendationKeys), std::end(bb::kRecommendationKeys));
    struct Case {
        std::optional<std::uint8_t> device_class;
        std::optional<std::vector<bos::BillboardAltMode>> modes;  // none: no BOS at all
        std::string_view english;
        std::string_view german;
        // True expects the complete list of recommendation keys, false an empty one; no case
        // expects a part of it.
        bool advised;
    };
    // A failed mode decides the text even beside a configured one: the first case names
    // DisplayPort and leaves out the configured Thunderbolt mode. Without a failure, class 0x11
    // still gives advice, whether a mode is configured or no BOS exists. Other classes with
    // configured or untried modes get a plain statement and no advice. An SVID without a known
    // name appears as 0x and four digits, such as 0x1234.
    const Case cases[] = {
        {0x11, std::vector{mode(0xFF01, S::AttemptedFailed), mode(0x8087, S::Configured)},
         "Alternate mode not configured: DisplayPort Alt Mode. The device presents itself as a Billboard device "
         "because negotiation failed.",
         "Alternate Mode nicht konfiguriert: DisplayPort Alt Mode. Das Ger\u00E4t meldet sich als Billboard, weil die "
         "Aushandlung fehlschlug.",
         true},
        {0x00, std::vector{mode(0x8087, S::AttemptedFailed), mode(0x1234, S::AttemptedFailed)},
         "The device declares alternate modes and reports Thunderbolt 3 (Intel), 0x1234 as failed, but does not "
         "enumerate as a Billboard device.",
         "Das Ger\u00E4t deklariert Alternate Modes und meldet Thunderbolt 3 (Intel), 0x1234 als fehlgeschlagen, "
         "enumeriert aber nicht als Billboard.",
         true},
        {0x11, std::vector{mode(0xFF01, S::Configured), mode(0x8087, S::NotAttempted)},
         "The device presents itself as a Billboard device although it reports DisplayPort Alt Mode as configured. "
         "At least one function is missing.",
         "Das Ger\u00E4t meldet sich als Billboard, obwohl es DisplayPort Alt Mode als konfiguriert ausweist. "
         "Mindestens eine Funktion fehlt.",
         true},
        {0x11, std::nullopt,
         "The device presents itself as a Billboard device \u2014 alternate mode negotiation failed. It does not say "
         "which mode is affected.",
         "Das Ger\u00E4t meldet sich als Billboard \u2014 die Alternate-Mode-Aushandlung ist fehlgeschlagen. Welcher "
         "Modus betroffen ist, nennt es nicht.",
         true},
        {0x00, std::vector{mode(0xFF01, S::Configured), mode(0x04E8, S::Configured)},
         "Alternate mode active: DisplayPort Alt Mode, 0x04E8.", "Alternate Mode aktiv: DisplayPort Alt Mode, 0x04E8.",
         false},
        {std::nullopt, std::vector{mode(0xFF01, S::NotAttempted), mode(0x8087, S::Reserved)},
         "The device declares alternate modes but has not attempted any.",
         "Das Ger\u00E4t deklariert Alternate Modes, hat aber keinen versucht.", false},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        // Holds the descriptor for the whole iteration, since the pointer taken from it serves
        // both languages.
        const std::optional<bos::BosDescriptor> b =
            c.modes ? std::optional(billboard_bos(*c.modes)) : std::optional<bos::BosDescriptor>();
        const bos::BosDescriptor* bp = b ? &*b : nullptr;
        {
            const LanguageScope en(UiLanguage::English);
            const auto d = bb::diagnose(c.device_class, bp);
            // Leaves the test before an empty diagnosis is dereferenced; the streamed index tells
            // which case failed.
            ASSERT_TRUE(d) << i;
            EXPECT_EQ(d->summary, c.english) << i;
            EXPECT_EQ(d->recommendation_keys, c.advised ? keys : std::vector<std::string>{}) << i;
        }
        const LanguageScope de(UiLanguage::German);
        EXPECT_EQ(bb::diagnose(c.device_class, bp)->summary, c.german) << i;
    }
}

TEST(ViewsBillboard, ModeListsAndJson) {
    using S = bos::AltModeState;
    // 0xFF01 occurs twice with different indexes, so merging modes by SVID would lose one. 0x04e8
    // has no known name and was not attempted, so it belongs in neither the failed nor the
    // configured list.
    const auto b = billboard_bos({mode(0xFF01, S::AttemptedFailed, 0), mode(0x8087, S::Configured, 1),
                                  mode(0x04e8, S::NotAttempted, 2), mode(0xFF01, S::AttemptedFailed, 3)});
    const auto d = bb::diagnose(0x11, &b);
    ASSERT_TRUE(d);
    EXPECT_TRUE(d->enumerated_as_billboard);
    // The sizes are asserted before elements are indexed, because reading past the end of a vector
    // is undefined.
    ASSERT_EQ(d->all_modes.size(), 4U);
    ASSERT_EQ(d->failed_modes.size(), 2U);
    // Index 3 shows that the second 0xFF01 entry survived and that the filtered list keeps the
    // order of declaration.
    EXPECT_EQ(d->failed_modes[1].alternate_mode, 3);
    ASSERT_EQ(d->configured_modes.size(), 1U);
    EXPECT_EQ(d->configured_modes[0].svid_name, "Thunderbolt 3 (Intel)");
    EXPECT_EQ(d->all_modes[2].svid_name, std::nullopt);
    // The label falls back to the SVID in upper-case hex when no name is known, while svid_name
    // stays empty.
    EXPECT_EQ(d->all_modes[2].label, "0x04E8");

    const auto json = nlohmann::ordered_json::parse(kalvera_platform::json::to_compact(*d));
    std::vector<std::string> keys;
    for (const auto& item : json.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"enumeratedAsBillboard", "failedModes", "configuredModes", "allModes",
                                              "summary", "recommendationKeys", "quality", "source"}));
    EXPECT_EQ(json["quality"], "derived");
    EXPECT_EQ(json["source"], "bos_billboard");
    // A list of pairs that start with strings becomes a JSON object. The SVID is expected as the
    // number 65281, not as hex text, and the state as a snake_case word.
    EXPECT_EQ(json["allModes"][0], (nlohmann::ordered_json{{"svid", 0xFF01},
                                                           {"svidName", "DisplayPort Alt Mode"},
                                                           {"label", "DisplayPort Alt Mode"},
                                                           {"alternateMode", 0},
                                                           {"state", "attempted_failed"}}));
    EXPECT_EQ(json["allModes"][2]["svidName"], nullptr);
    EXPECT_EQ(json["allModes"][2]["state"], "not_attempted");
}

}  // namespace views_typec_test_cases
}  // namespace
