// The commands that reach outside the computer, as the page calls them: the
// update check and installation of a build without an update address, and
// the link command's refusals.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "command_calls.hpp"
#include "kalvera/commands/handler.hpp"
#include "kalvera/runtime/runtime.hpp"
#include "kalvera/update/update.hpp"
#include "kalvera_i18n/language.hpp"
#include "kalvera_platform/logging/repeat_fold.hpp"
#include "test_support.hpp"

namespace {
namespace outside_commands_test_cases {

using namespace std::chrono_literals;
using kalvera::bridge::CommandReply;
using kalvera::commands::CommandHandler;
using kalvera::commands::HandlerOptions;
using json = nlohmann::json;

using Collect = kalvera::testing::ReplyCollector;

class OutsideCommands : public ::testing::Test {
protected:
    void TearDown() override { kalvera_i18n::set_language(kalvera_i18n::UiLanguage::German); }
    CommandReply call(std::string_view name, std::string args = "{}") {
        auto target = std::make_shared<Collect>();
        handler.invoke(name, std::move(args), kalvera::bridge::Responder(target));
        return target->get();
    }
    kalvera::runtime::Runtime runtime;
    CommandHandler handler{nullptr, HandlerOptions{.runtime = &runtime, .clock = {}}};
};

// A build without an update address: the check fails as the installation
// does, with the no-address sentence (the check with the sentence alone, the
// installation with the whole record, the offer withdrawn), each logged as a
// warning; the check never answers a state.
TEST_F(OutsideCommands, BothUpdateCommandsOfABuildWithoutAddressFailWithTheNoAddressSentence) {
    ASSERT_TRUE(kalvera::update::built_in_settings().endpoint.empty()) << "tests expect the default build";
    struct Case {
        kalvera_i18n::UiLanguage language;
        const char* sentence;
    };
    const std::vector<Case> cases{
        {kalvera_i18n::UiLanguage::English, "No update address is configured for this build."},
        {kalvera_i18n::UiLanguage::German, "Für diese Fassung ist keine Update-Adresse hinterlegt."},
    };
    // Each warning is written, however alike: a minute passes between records.
    struct EveryRecordWritten {
        EveryRecordWritten() {
            kalvera_platform::logging::detail::set_repeat_clock(
                [t = std::int64_t{0}]() mutable { return t += 60'000; });
        }
        ~EveryRecordWritten() { kalvera_platform::logging::detail::set_repeat_clock({}); }
    } every_record_written;
    for (const auto& c : cases) {
        kalvera_i18n::set_language(c.language);
        kalvera::testing::LogCapture log;
        const auto checked = call("update_check");
        ASSERT_FALSE(checked.ok) << checked.json;
        EXPECT_EQ(json::parse(checked.json), c.sentence);
        const auto installed = call("update_install");
        ASSERT_FALSE(installed.ok);
        EXPECT_EQ(json::parse(installed.json), json({{"message", c.sentence}, {"withdrawsOffer", true}}));
        const auto warnings = log.entries_with("Aktualisierung fehlgeschlagen");
        ASSERT_EQ(warnings.size(), 2u) << ::testing::PrintToString(log.records());
        for (const auto& warning : warnings) EXPECT_EQ(warning.level, spdlog::level::warn);
    }
}

TEST_F(OutsideCommands, LinksThatBreakARuleAreRefusedWithTheirSentence) {
    kalvera_i18n::set_language(kalvera_i18n::UiLanguage::English);
    EXPECT_EQ(json::parse(call("open_external_link", R"({"url":"http://kalvera.app/"})").json),
              "Only https addresses are opened");
    EXPECT_EQ(json::parse(call("open_external_link", R"({"url":"https://evil.example/"})").json),
              "evil.example is not on the list of allowed destinations");
    EXPECT_EQ(json::parse(call("open_external_link", "{}").json),
              "invalid args `url` for command `open_external_link`: command open_external_link missing required key "
              "url");
}

}  // namespace outside_commands_test_cases
}  // namespace
