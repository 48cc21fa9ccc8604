/*
 * Exercises the interface list and the installation record. Parsing is tested on literal lines,
 * while running the tool is tested with small shell scripts that stand in for it, so those tests
 * need a POSIX shell and a temporary folder that allows execution. The explanation test sets the
 * UI language before it compares, because the texts follow that shared setting.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kalvera_etw/pcap/detect.hpp"
#include "kalvera_etw/pcap/spawner.hpp"
#include "kalvera_i18n/language.hpp"
#include "kalvera_testing/ill_formed_utf8.hpp"
#include "kalvera_testing/scratch_dir.hpp"

namespace {
namespace pcap_test_cases {

using kalvera_etw::pcap::detect::DriverState;
using kalvera_etw::pcap::detect::PcapInstallation;
using kalvera_etw::pcap::spawner::field;
using kalvera_etw::pcap::spawner::parse_extcap_interfaces;
using kalvera_platform::helper_proto::PcapInterface;

TEST(ExtcapListTest, KeepsInterfaceLinesSortedWithoutRepeats) {
    // The lines cover a CR before the line feed, spaces around the line, a line of another type
    // that still has a value, a repeated number and a missing value. Only the first two survive.
    // The line with "again" loses to the earlier one for number 1, and number 3 has no display
    // text, so its name is built from the number.
    const std::string text =
        "interface {value=USBPcap3}\r\n"
        "  interface {value=USBPcap1}{display=USBPcap1}  \n"
        "extcap {version=1.5.4}{value=USBPcap2}\n"
        "interface {value=USBPcap1}{display=again}\n"
        "interface {display=no value}\n";
    const std::vector<PcapInterface> expected{{"USBPcap1", 1}, {"USBPcap3", 3}};
    EXPECT_EQ(parse_extcap_interfaces(text), expected);
}

TEST(ExtcapListTest, InterfaceNumbersOutsideOneToThirtyTwoAreSkipped) {
    struct Case {
        std::string value;
        // Without a number the value must yield an empty list.
        std::optional<std::uint8_t> number;
    };
    // 0 and 33 lie just outside the range and 32 is its upper end. 999 already fails the limit of
    // 255, "-4" and "X" fail as non-digits, and the bare prefix leaves no digits at all.
    const std::vector<Case> cases{
        {"USBPcap0", std::nullopt},
        {"USBPcap33", std::nullopt},
        {"USBPcap-4", std::nullopt},
        {"USBPcapX", std::nullopt},
        {"USBPcap+7", 7},
        {"USBPcap32", 32},
        {"USBPcap999", std::nullopt},
        {"12", 12},
        {"\\\\.\\USBPcapUSBPcap5", 5},
        {"USBPcap", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto list = parse_extcap_interfaces("interface {value=" + c.value + "}\n");
        if (!c.number) {
            EXPECT_TRUE(list.empty()) << c.value;
            continue;
        }
        // An assertion that stops the test, since the next lines read the first element.
        ASSERT_EQ(list.size(), 1u) << c.value;
        EXPECT_EQ(list[0].number, *c.number) << c.value;
        // No line here has a display field, so the name comes from the parsed number: "12" gains
        // the prefix and "+7" loses its plus.
        EXPECT_EQ(list[0].name, "USBPcap" + std::to_string(*c.number)) << c.value;
    }
}

TEST(ExtcapListTest, AFieldRunsToTheNextClosingBrace) {
    EXPECT_EQ(field("interface {value=USBPcap2}{display=USBPcap2 (hub)}", "display"), "USBPcap2 (hub)");
    EXPECT_EQ(field("interface {value=USBPcap2}", "display"), std::nullopt);
    EXPECT_EQ(field("interface {value=USBPcap2", "value"), std::nullopt);
    // A field that is present but empty gives an empty string, unlike the absent and the unclosed
    // field above, which give nullopt.
    EXPECT_EQ(field("interface {value=}", "value"), "");
}

TEST(ExtcapListTest, AToolThatCannotBeRunAnswersTheSystemsError) {
    const auto listed = kalvera_etw::pcap::spawner::list_interfaces("/nonexistent/USBPcapCMD.exe");
    ASSERT_FALSE(listed.has_value());
    EXPECT_FALSE(listed.error().empty());
}

TEST(ExtcapListTest, AToolsOutputIsReadWhateverItsExitStatus) {
    const auto script = std::filesystem::temp_directory_path() / "kalvera-extcap-test.sh";
    {
        // The inner block closes the stream before the script is run. Otherwise its text could
        // still sit in the buffer, and Linux refuses to execute a file that is open for writing.
        std::ofstream out(script);
        // With a wrong argument the script prints nothing, so the size check below would fail.
        // With the right one it prints a line and still exits with 1, which must not turn into an
        // error. The octal escape is the byte 0xFF, which never occurs in UTF-8.
        out << "#!/bin/sh\n[ \"$1\" = \"--extcap-interfaces\" ] || exit 3\n"
               "printf 'interface {value=USBPcap2}{display=Hub \\377}\\n'\nexit 1\n";
    }
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    const auto listed = kalvera_etw::pcap::spawner::list_interfaces(script.string());
    // Removed before the assertions, so a failing one does not leave the script behind.
    std::filesystem::remove(script);
    ASSERT_TRUE(listed.has_value()) << listed.error();
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ((*listed)[0].number, 2);
    EXPECT_EQ((*listed)[0].name, "Hub \xEF\xBF\xBD");
}

// The tool's output is repaired by the program's one rule: one U+FFFD for
// each maximal ill-formed part.
TEST(ExtcapListTest, IllFormedNamesAreRepairedAsEverywhereElse) {
    const kalvera_testing::ScratchDir folder;
    const auto script = folder.path() / "extcap.sh";
    const auto output = folder.path() / "extcap.out";
    {
        std::ofstream out(script);
        // The script copies a file, so the bytes of each case reach the output without passing
        // through shell quoting or printf escapes. It is written once, and only the file it reads
        // changes.
        out << "#!/bin/sh\ncat '" << output.string() << "'\n";
    }
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    for (const auto& c : kalvera_testing::ill_formed_utf8_cases()) {
        {
            // Opening truncates the previous case's bytes, and the block's end flushes the new
            // ones before the script reads them.
            std::ofstream out(output, std::ios::binary);
            out << "interface {value=USBPcap1}{display=Hub " << c.in << "}\n";
        }
        const auto listed = kalvera_etw::pcap::spawner::list_interfaces(script.string());
        ASSERT_TRUE(listed.has_value()) << listed.error();
        ASSERT_EQ(listed->size(), 1u) << c.what;
        EXPECT_EQ((*listed)[0].name, "Hub " + std::string(c.repaired)) << c.what;
    }
}

TEST(PcapInstallationTest, DescriptorInjectionNeedsVersionOnePointFour) {
    PcapInstallation record;
    EXPECT_FALSE(record.lacks_descriptor_injection());
    // 0.9 shows that major 0 decides alone, and 2.0 that a minor below 4 does not matter above
    // major 1.
    const std::vector<std::pair<std::array<std::uint16_t, 4>, bool>> cases{
        {{1, 3, 0, 0}, true}, {{1, 4, 0, 0}, false}, {{2, 0, 0, 0}, false}, {{0, 9, 0, 0}, true}};
    for (const auto& [version, lacks] : cases) {
        record.version = version;
        EXPECT_EQ(record.lacks_descriptor_injection(), lacks) << version[0] << "." << version[1];
    }
}

TEST(PcapInstallationTest, ExplanationFollowsDriverAndTool) {
    kalvera_i18n::set_language(kalvera_i18n::UiLanguage::English);
    PcapInstallation record;
    EXPECT_EQ(record.explanation(),
              "USBPcap is not installed. It is a separate project with a kernel driver; Kalvera neither bundles it "
              "nor installs anything.");
    // The tool path is still unset, so even a running driver gets the text about the missing tool.
    record.driver = DriverState::Running;
    EXPECT_EQ(record.explanation(),
              "The USBPcap driver is installed, but the command-line tool is missing. Without USBPcapCMD.exe nothing "
              "can be captured.");
    record.tool_path = "C:/USBPcapCMD.exe";
    EXPECT_EQ(record.explanation(), "USBPcap is installed and ready.");
    kalvera_i18n::set_language(kalvera_i18n::UiLanguage::German);
    // The tool path stays set from the step above, which selects the text for a tool without a
    // driver.
    record.driver = DriverState::NotInstalled;
    EXPECT_EQ(record.explanation(),
              "USBPcapCMD.exe ist vorhanden, der Treiber aber nicht installiert. Ohne ihn gibt es nichts "
              "aufzuzeichnen.");
}

}  // namespace pcap_test_cases
}  // namespace
