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
// installation with the whole record, the offer withdrawn); the check never
// answers a state. No warning: the missing address is a fact of the build,
// told once per run as information (the first call of the process may have
// come before this test).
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
    kalvera::testing::LogCapture log;
    for (const auto& c : cases) {
        kalvera_i18n::set_language(c.language);
        const auto checked = call("update_check");
        ASSERT_FALSE(checked.ok) << checked.json;
        EXPECT_EQ(json::parse(checked.json), c.sentence);
        const auto installed = call("update_install");
        ASSERT_FALSE(installed.ok);
        EXPECT_EQ(json::parse(installed.json), json({{"message", c.sentence}, {"withdrawsOffer", true}}));
    }
    for (const auto& record : log.entries()) {
        EXPECT_LT(record.level, spdlog::level::warn) << record.line();
    }
    const auto told = log.entries_with("Keine Update-Adresse in dieser Fassung");
    EXPECT_LE(told.size(), 1u) << log.text();
    for (const auto& record : told) EXPECT_EQ(record.level, spdlog::level::info);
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
