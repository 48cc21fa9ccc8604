// The fuzz seeds are real-shaped descriptors of common devices: each must decode
// cleanly, and a few facts of each must come out as the device means them.

#include <gtest/gtest.h>

#include <filesystem>

#include "descriptor_bytes.hpp"
#include "kalvera_descriptors/descriptors.hpp"

namespace {
namespace seed_corpus_test_cases {

namespace d = kalvera_descriptors;
using d::bos::AltModeState;
using d::bos::BosCapability;
using d::config::TransferType;

// Builds the path from the parser name and the bare seed name: ("bos", "billboard") reads
// descriptor_bos/billboard.hex in the corpus folder. A file that cannot be opened throws and so
// fails the calling test.
fixture::Bytes seed(const char* target, const char* name) {
    return fixture::read_seed(fixture::corpus_dir() / ("descriptor_" + std::string(target)) /
                              (std::string(name) + ".hex"));
}

TEST(SeedCorpus, EverySeedDecodesCleanly) {
    std::size_t seeds = 0;
    constexpr std::string_view kPrefix = "descriptor_";
    // The folder name after the prefix selects the parser, so new seed files in a known folder are
    // covered without a change here.
    for (const auto& target : std::filesystem::directory_iterator(fixture::corpus_dir())) {
        const auto folder = target.path().filename().string();
        if (!folder.starts_with(kPrefix)) continue;  // another reader's seeds
        const auto kind = folder.substr(kPrefix.size());
        for (const auto& file : std::filesystem::directory_iterator(target.path())) {
            // Inputs kept because they once found a fault need not decode.
            if (file.path().filename().string().starts_with("found_")) continue;
            const auto bytes = fixture::read_seed(file.path());
            SCOPED_TRACE(file.path().string());
            // Counted after the skips above, so only seeds that are really decoded add to the
            // total.
            ++seeds;
            if (kind == "device") {
                EXPECT_TRUE(d::device::parse_device_descriptor(bytes).has_value());
            } else if (kind == "configuration") {
                const auto tree = d::config::parse_configuration(bytes);
                // Ends the whole test and not just this file, so seeds that come later in the
                // directory order stay unchecked until this one decodes.
                ASSERT_TRUE(tree.has_value()) << tree.error();
                EXPECT_EQ(tree->stopped_at, std::nullopt);
                EXPECT_FALSE(tree->truncated);
                // Holds only if the seed has no bytes behind the configuration, so together with
                // the two checks above the whole file must have been consumed.
                EXPECT_EQ(tree->parsed_length, bytes.size());
                // Alternate settings are grouped under their interface, so the list length can be
                // compared with the declared interface count.
                EXPECT_EQ(tree->interfaces.size(), tree->b_num_interfaces);
            } else if (kind == "bos") {
                const auto bos = d::bos::parse_bos(bytes);
                ASSERT_TRUE(bos.has_value()) << bos.error();
                EXPECT_EQ(bos->stopped_at, std::nullopt);
                EXPECT_EQ(bos->parsed_length, bytes.size());
                EXPECT_EQ(bos->capabilities.size(), bos->declared_capability_count);
                // get_if gives a null pointer for any other variant, so this demands that each
                // capability in the seeds was recognised.
                for (const auto& capability : bos->capabilities)
                    EXPECT_EQ(capability.get_if<BosCapability::Unknown>(), nullptr);
            } else if (kind == "hid_class") {
                EXPECT_TRUE(d::hid::parse_hid_class(bytes).has_value());
            } else if (kind == "string") {
                EXPECT_TRUE(d::strings::parse_string_descriptor(bytes).has_value());
            } else if (kind == "language_ids") {
                EXPECT_TRUE(d::strings::parse_language_ids(bytes).has_value());
            } else {
                // A new descriptor folder must get its own branch above, or its seeds fail here
                // instead of being passed over.
                ADD_FAILURE() << "unknown fuzz target folder " << kind;
            }
        }
    }
    // Without this, a corpus with no matching folders would pass with nothing checked.
    EXPECT_GT(seeds, 0u);
}

TEST(SeedCorpus, WebcamComposite) {
    // value() throws when the parse failed, so a seed that no longer decodes fails the test at
    // this line.
    const auto tree = d::config::parse_configuration(seed("configuration", "webcam")).value();
    ASSERT_EQ(tree.associations.size(), 2u);
    EXPECT_EQ(tree.associations[0].b_function_class, 0x0E);
    EXPECT_EQ(tree.associations[1].b_first_interface, 2);
    ASSERT_EQ(tree.interfaces.size(), 4u);
    const auto& video_streaming = tree.interfaces[1];
    // The size is asserted because alternates[0] and alternates[5] are indexed without a check
    // below.
    ASSERT_EQ(video_streaming.alternates.size(), 6u);
    EXPECT_EQ(video_streaming.alternates[0].extra.size(), 10u);  // header, formats, frames, colour matching
    const auto& top = video_streaming.alternates[5].endpoints.at(0);
    EXPECT_EQ(top.transfer_type, TransferType::Isochronous);
    // The packet size and the extra transactions share one 16-bit field, bits 0 to 10 and bits 11
    // to 12. A raw value of 0x13FC splits into 1020 and 2, which means three transactions of 1020
    // bytes per microframe.
    EXPECT_EQ(top.max_packet_size, 1020);
    EXPECT_EQ(top.additional_transactions, 2);
    // Audio streaming endpoints have 9 bytes; the two extra bytes are ignored.
    EXPECT_EQ(tree.interfaces[3].alternates[1].endpoints.at(0).span.len, 9u);
}

TEST(SeedCorpus, MassStorageCompanions) {
    const auto tree = d::config::parse_configuration(seed("configuration", "mass_storage")).value();
    ASSERT_EQ(tree.interfaces.size(), 1u);
    ASSERT_EQ(tree.interfaces[0].alternates.size(), 2u);
    const auto& uas = tree.interfaces[0].alternates[1];
    ASSERT_EQ(uas.endpoints.size(), 4u);
    // A companion descriptor is stored on the endpoint it belongs to, while the class-specific
    // descriptors of the setting are collected in `extra`.
    for (const auto& endpoint : uas.endpoints) EXPECT_TRUE(endpoint.companion.has_value());
    EXPECT_EQ(uas.endpoints[1].companion->bm_attributes, 5);  // streams
    EXPECT_EQ(uas.extra.size(), 4u);                          // pipe usage descriptors
}

TEST(SeedCorpus, BillboardAndPowerDelivery) {
    const auto bb_bos = d::bos::parse_bos(seed("bos", "billboard")).value();
    const auto* billboard = bb_bos.find(d::bos::kBillboardCode);
    ASSERT_NE(billboard, nullptr);
    const auto& modes = billboard->get_if<BosCapability::Billboard>()->modes;
    ASSERT_EQ(modes.size(), 2u);
    // Modes keep their order, and each state must stay paired with its own svid: 0xFF01 is
    // configured, 0x8087 was tried and failed.
    EXPECT_EQ(modes[0].svid, 0xFF01);
    EXPECT_EQ(modes[0].state, AltModeState::Configured);
    EXPECT_EQ(modes[1].svid, 0x8087);
    EXPECT_EQ(modes[1].state, AltModeState::AttemptedFailed);
    EXPECT_EQ(bb_bos.find(d::bos::kBillboardAltModeCode)->get_if<BosCapability::BillboardAltMode>()->alternate_mode_vdo,
              0x405u);

    const auto pd_bos = d::bos::parse_bos(seed("bos", "power_delivery")).value();
    const auto* consumer = pd_bos.find(d::bos::kPdConsumerPortCode)->get_if<BosCapability::PdConsumerPort>();
    ASSERT_NE(consumer, nullptr);
    // The values are in millivolts and milliwatts, so the seed describes 20 V and 60 W.
    EXPECT_EQ(consumer->max_voltage_mv, 20000u);
    EXPECT_EQ(consumer->max_operating_power_mw, 60000u);
    // The peak power time is optional, and here it must be absent, which is not the same as a time
    // of zero.
    EXPECT_EQ(consumer->peak_power_time_ms, std::nullopt);
    EXPECT_EQ(
        pd_bos.find(d::bos::kPdProviderPortCode)->get_if<BosCapability::PdProviderPort>()->power_data_objects.size(),
        2u);

    const auto ss_bos = d::bos::parse_bos(seed("bos", "superspeed_device")).value();
    EXPECT_EQ(ss_bos.find(d::bos::kSuperSpeedPlusCode)->get_if<BosCapability::SuperSpeedPlus>()->sublinks.size(), 2u);
}

TEST(SeedCorpus, Strings) {
    EXPECT_EQ(d::strings::parse_string_descriptor(seed("string", "manufacturer")).value(), "Logitech");
    // The expected text is UTF-8 in escapes: C3 A4 is U+00E4, and F0 9F 8E A7 is U+1F3A7, a
    // character that takes two UTF-16 units in the descriptor.
    EXPECT_EQ(d::strings::parse_string_descriptor(seed("string", "product_umlaut")).value(),
              "Ger\xC3\xA4t \xF0\x9F\x8E\xA7");
    EXPECT_EQ(d::strings::parse_string_descriptor(seed("string", "serial_padded")).value(), "A1B2C3D4");
    // The ids keep the order of the descriptor and are not sorted: 0x0409 stands before 0x0407.
    EXPECT_EQ(d::strings::parse_language_ids(seed("language_ids", "three")).value(),
              (std::vector<std::uint16_t>{0x0409, 0x0407, 0x040C}));
}

}  // namespace seed_corpus_test_cases
}  // namespace
