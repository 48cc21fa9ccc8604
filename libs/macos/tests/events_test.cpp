// The hot-plug notification source: notices for changes after start only,
// their contents, start failures, and a prompt stop.

#include "kalvera_macos/events.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace kalvera_macos::events {
namespace {
namespace events_test_cases {

using kalvera_platform::events::RawDeviceEvent;
using kalvera_platform::events::RawDeviceEventKind;
using namespace std::chrono_literals;

// One device sits on HS01 before the source starts, while HS02 is free for the devices the tests
// plug in. A notice for "present" at start would reach the queue first and fail the path check on
// the first arrival.
constexpr std::string_view kBus = R"({"children": [{"class": "AppleUSBXHCI", "name": "XHC1", "children": [
    {"class": "AppleUSB20XHCIPort", "name": "HS01", "children": [
      {"class": "IOUSBHostDevice", "name": "present", "path": "IOService:/XHC1/HS01/present",
       "props": {"bDeviceClass": 9}}]},
    {"class": "AppleUSB20XHCIPort", "name": "HS02"}]}]})";

// Waits up to three seconds for a notice. If none comes, the failure is recorded without ending
// the test and a default event is returned, so the caller's comparisons never touch an empty
// result.
RawDeviceEvent next(NoticeQueue& q) {
    auto n = q.recv_for(3s);
    EXPECT_TRUE(n) << "no notice";
    return n ? std::move(*n) : RawDeviceEvent{};
}

TEST(HotPlug, NoticesForChangesAfterStartOnly) {
    auto reg = testing::load_text(kBus);
    auto source = MacNotificationSource::start(reg);
    ASSERT_TRUE(source) << source.error().message();
    auto rx = (*source)->take_receiver();
    ASSERT_TRUE(rx);
    // The receiver is handed out once; a second request yields nothing, so two readers cannot
    // share the queue by way of this call.
    EXPECT_FALSE((*source)->take_receiver());

    // Taken before the change and through the same conversion as the notice, so the later >= also
    // holds when both fall into the same millisecond.
    const auto before = kalvera_platform::events::notice_time_ms(std::chrono::system_clock::now());
    auto port = reg->find("HS02");
    // The hub has device class 9 and an AppleUSB20Hub child. The test pins the answer for both
    // together, not which of them decides it.
    ASSERT_TRUE(
        reg->add_subtree(port, R"({"class": "IOUSBHostDevice", "name": "hub", "path": "IOService:/XHC1/HS02/hub",
        "props": {"bDeviceClass": 9}, "children": [{"class": "AppleUSB20Hub", "name": "h"}]})"));
    const auto arrival = next(*rx);  // the first notice is the first change
    EXPECT_EQ(arrival.kind, RawDeviceEventKind::Arrival);
    EXPECT_EQ(arrival.path, "IOService:/XHC1/HS02/hub");
    EXPECT_EQ(arrival.is_hub, std::optional<bool>(true));
    EXPECT_GE(arrival.timestamp_ms, before);

    ASSERT_TRUE(
        reg->add_subtree(port, R"({"class": "IOUSBHostDevice", "name": "misc", "props": {"bDeviceClass": 239}})"));
    const auto misc = next(*rx);
    EXPECT_EQ(misc.path, "misc");  // no path: the entry name
    // Class 239 without a hub child gives no answer, which is not the same as "not a hub".
    EXPECT_EQ(misc.is_hub, std::nullopt);

    // A removed device whose properties can no longer be read.
    auto present = reg->find("present");
    // This has to come before the removal: "present" has device class 9, and with its properties
    // still readable the missing hub answer below would prove nothing.
    reg->set_properties(present, std::nullopt);
    ASSERT_TRUE(reg->remove_subtree(present));
    const auto removal = next(*rx);
    EXPECT_EQ(removal.kind, RawDeviceEventKind::Removal);
    EXPECT_EQ(removal.path, "present");  // a removed entry has no path any more
    EXPECT_EQ(removal.is_hub, std::nullopt);
    // Three changes gave exactly three notices; the child below the hub, which is no
    // IOUSBHostDevice, added none. try_recv does not wait, so this covers what is queued by now.
    EXPECT_EQ(rx->try_recv().error(), kalvera_platform::sync::RecvError::empty);
}

TEST(HotPlug, DropStopsPromptlyAndClosesTheChannel) {
    auto reg = testing::load_text(kBus);
    auto source = MacNotificationSource::start(reg);
    ASSERT_TRUE(source);
    auto rx = (*source)->take_receiver();
    // Gives the notification thread time to settle into its wait, so that the stop is measured
    // against a waiting thread and not one still starting.
    std::this_thread::sleep_for(50ms);
    const auto start = std::chrono::steady_clock::now();
    // The arrow reaches the smart pointer inside the result, so reset() destroys the source
    // itself. The receiver was taken out before and outlives it.
    source->reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
    // The error must be "closed": a plain timeout would leave a reader unable to tell a quiet bus
    // from a source that is gone.
    EXPECT_EQ(rx->recv_for(100ms).error(), kalvera_platform::sync::RecvError::closed);
}

// Each step of the start is made to fail on its own, with the failures cleared in between so that
// an earlier one cannot hide the next. Steps that yield no code of their own are reported with -1;
// a refused registration passes on the code it got.
TEST(HotPlug, StartFailures) {
    using error::MacError;
    auto reg = testing::load_text(kBus);
    reg->fail_notification_port(true);
    EXPECT_EQ(MacNotificationSource::start(reg).error(), MacError::io_kit("IONotificationPortCreate", -1));
    reg->clear_failures();

    reg->fail_matching("IOUSBHostDevice", registry::kReturnNoDevice);
    EXPECT_EQ(MacNotificationSource::start(reg).error(),
              MacError::io_kit("IOServiceAddMatchingNotification", registry::kReturnNoDevice));
    reg->clear_failures();

    reg->fail_matching_description("IOUSBHostDevice");
    EXPECT_EQ(MacNotificationSource::start(reg).error(), MacError::io_kit("IOServiceMatching", -1));
    reg->clear_failures();

    reg->fail_run_loop_source(true);
    EXPECT_EQ(MacNotificationSource::start(reg).error(),
              MacError::invalid_argument("MacNotificationSource::start",
                                         "Benachrichtigungs-Thread endete vor der Anmeldung"));
    // The run loop failure is still set, so this start fails in the same way. The detail is an
    // argument stored in the error, so the language has to change before start builds it, not just
    // before message() is called.
    testing::LanguageScope en(kalvera_i18n::UiLanguage::English);
    EXPECT_EQ(MacNotificationSource::start(reg).error().message(),
              "Invalid argument for 'MacNotificationSource::start': Notification thread ended before registering");
}

}  // namespace events_test_cases
}  // namespace
}  // namespace kalvera_macos::events
