// The commands that reach outside the computer, as the page calls them: the
// update check and installation of a build without an update address, and
// the link command's refusals.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <nlohmann/json.hpp>
#include <string>

#include "command_calls.hpp"
#include "kalvera/commands/handler.hpp"
#include "kalvera/runtime/runtime.hpp"
#include "kalvera/update/update.hpp"
#include "kalvera_i18n/language.hpp"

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

// The page checks for updates when it starts: a build without an update
// address answers "unsupported" instead of failing the page's first call.
TEST_F(OutsideCommands, UpdateCheckOfABuildWithoutAddressAnswersUnsupported) {
    ASSERT_TRUE(kalvera::update::built_in_settings().endpoint.empty()) << "tests expect the default build";
    const auto reply = call("update_check");
    ASSERT_TRUE(reply.ok) << reply.json;
    EXPECT_EQ(reply.json, R"({"state":"unsupported"})");
}

TEST_F(OutsideCommands, UpdateInstallRejectsWithTheFailureRecord) {
    kalvera_i18n::set_language(kalvera_i18n::UiLanguage::English);
    const auto reply = call("update_install");
    ASSERT_FALSE(reply.ok);
    EXPECT_EQ(json::parse(reply.json),
              json({{"message", "No update address is configured for this build."}, {"withdrawsOffer", true}}));
    kalvera_i18n::set_language(kalvera_i18n::UiLanguage::German);
    EXPECT_EQ(json::parse(call("update_install").json)["message"],
              "Für diese Fassung ist keine Update-Adresse hinterlegt.");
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
