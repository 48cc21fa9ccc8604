// The udisks2 form of the disk arbitration against a stand-in udisks2 service
// on a private message bus: which file systems are unmounted, which drive is
// powered off, how the service's errors become objections, and a call the
// service never answers that a stop withdraws.

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <map>
#include <mutex>
#include <stop_token>
#include <thread>

#include "kalvera_macos/disk_eject.hpp"
#include "test_support.hpp"

namespace kalvera_macos::disk_eject {
namespace {
namespace udisks_eject_test_cases {

#if defined(__SANITIZE_THREAD__)

// Not under ThreadSanitizer: GLib's D-Bus threads and allocator are not
// instrumented, so every hand-over between the stand-in service's loop and the
// client reports races that are not there (as for the desktop shell's tests).
TEST(UdisksEject, NotRunUnderThreadSanitizer) { GTEST_SKIP() << "GLib is not instrumented for ThreadSanitizer"; }

#else

// GLib checks incoming calls against this description and turns away methods or argument types
// that are not in it. A new call made by the client therefore needs an entry here before on_call
// can see it.
constexpr const char* kIntrospection = R"(<node>
  <interface name='org.freedesktop.DBus.ObjectManager'>
    <method name='GetManagedObjects'><arg type='a{oa{sa{sv}}}' direction='out'/></method>
  </interface>
  <interface name='org.freedesktop.UDisks2.Filesystem'>
    <method name='Unmount'><arg type='a{sv}' direction='in'/></method>
  </interface>
  <interface name='org.freedesktop.UDisks2.Drive'>
    <method name='PowerOff'><arg type='a{sv}' direction='in'/></method>
    <method name='Eject'><arg type='a{sv}' direction='in'/></method>
  </interface>
</node>)";

// A macro and not a constant, because the paths are joined with neighbouring string literals at
// compile time.
#define UD "/org/freedesktop/UDisks2"
// sdz: a stick with a mounted and an unmounted partition and a whole-disk file
// system that is mounted too; sdy1: a mounted partition of another disk; sdw:
// a disk whose drive can only eject its medium.
constexpr const char* kObjects =
    "{objectpath '" UD
    "/block_devices/sdz': {'org.freedesktop.UDisks2.Block': {'Device': <b'/dev/sdz'>, "
    "'Drive': <objectpath '" UD
    "/drives/Stick'>}, 'org.freedesktop.UDisks2.Filesystem': {'MountPoints': "
    "<[b'/media/whole']>}},"
    " objectpath '" UD
    "/block_devices/sdz1': {'org.freedesktop.UDisks2.Block': {'Device': <b'/dev/sdz1'>, "
    "'Drive': <objectpath '" UD "/drives/Stick'>}, 'org.freedesktop.UDisks2.Partition': {'Table': <objectpath '" UD
    "/block_devices/sdz'>}, 'org.freedesktop.UDisks2.Filesystem': {'MountPoints': <[b'/media/STICK']>}},"
    " objectpath '" UD
    "/block_devices/sdz2': {'org.freedesktop.UDisks2.Block': {'Device': <b'/dev/sdz2'>, "
    "'Drive': <objectpath '" UD "/drives/Stick'>}, 'org.freedesktop.UDisks2.Partition': {'Table': <objectpath '" UD
    "/block_devices/sdz'>}, 'org.freedesktop.UDisks2.Filesystem': {'MountPoints': <@aay []>}},"
    " objectpath '" UD
    "/block_devices/sdy1': {'org.freedesktop.UDisks2.Block': {'Device': <b'/dev/sdy1'>, "
    "'Drive': <objectpath '" UD "/drives/Other'>}, 'org.freedesktop.UDisks2.Partition': {'Table': <objectpath '" UD
    "/block_devices/sdy'>}, 'org.freedesktop.UDisks2.Filesystem': {'MountPoints': <[b'/home']>}},"
    " objectpath '" UD
    "/block_devices/sdw': {'org.freedesktop.UDisks2.Block': {'Device': <b'/dev/sdw'>, "
    "'Drive': <objectpath '" UD
    "/drives/Reader'>}},"
    " objectpath '" UD
    "/drives/Stick': {'org.freedesktop.UDisks2.Drive': {'CanPowerOff': <true>, 'Ejectable': "
    "<true>}},"
    " objectpath '" UD
    "/drives/Reader': {'org.freedesktop.UDisks2.Drive': {'CanPowerOff': <false>, 'Ejectable': "
    "<true>}}}";

// A message bus of its own for the test: dbus-daemon with the session configuration.
class PrivateBus {
public:
    // With --fork the command returns once the daemon runs in the background, so reading its
    // output and closing the pipe do not block for the daemon's lifetime. The address arrives on
    // the first line and the process id on the second. If the command fails, the address stays
    // empty, which is what the tests assert on.
    PrivateBus() {
        FILE* out = ::popen("dbus-daemon --session --fork --nopidfile --print-address=1 --print-pid=1", "r");
        if (out == nullptr) return;
        char line[512] = {};
        if (std::fgets(line, sizeof line, out) != nullptr) address_ = line;
        if (std::fgets(line, sizeof line, out) != nullptr) pid_ = std::atoi(line);
        ::pclose(out);
        while (!address_.empty() && (address_.back() == '\n' || address_.back() == '\r')) address_.pop_back();
    }
    ~PrivateBus() {
        // The check matters: kill with process id 0 would signal the whole process group of the
        // test.
        if (pid_ > 0) ::kill(pid_, SIGTERM);
    }
    // A copy would end the same daemon a second time from its destructor.
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;
    [[nodiscard]] const std::string& address() const { return address_; }

private:
    std::string address_;
    int pid_ = 0;
};

// The stand-in service, on a thread with its own main loop.
class FakeUdisks {
public:
    // Blocks until the service thread has registered its objects and owns its name, or has failed
    // to, so a client started afterwards cannot come too early. The thread starts in the body,
    // when the members declared after thread_ are initialised as well. The promise is a local
    // passed by reference, so run() must not use it after reporting.
    explicit FakeUdisks(const std::string& address) {
        std::promise<bool> ready;
        auto started = ready.get_future();
        thread_ = std::thread([this, address, &ready] { run(address, ready); });
        ok_ = started.get();
    }
    ~FakeUdisks() {
        // The loop is null if the setup failed; the thread then ends by itself and needs just the
        // join. Otherwise the quit is queued on the loop's own context. Called directly from here,
        // it could come before g_main_loop_run has begun and be lost, and the join would wait
        // forever.
        if (loop_ != nullptr) {
            g_main_context_invoke(
                context_,
                [](gpointer loop) -> gboolean {
                    g_main_loop_quit(static_cast<GMainLoop*>(loop));
                    return G_SOURCE_REMOVE;
                },
                loop_);
        }
        if (thread_.joinable()) thread_.join();
    }
    FakeUdisks(const FakeUdisks&) = delete;
    FakeUdisks& operator=(const FakeUdisks&) = delete;

    [[nodiscard]] bool ok() const { return ok_; }
    // The D-Bus error a method on a path answers with ("" answers success).
    void fail(const std::string& call, std::string error_name, std::string message) {
        // Keyed like the entries of calls(), for example "sdz1 Unmount". A second setting for the
        // same call replaces the first, which lets a test change the answer between two ejects.
        std::lock_guard lock(mutex_);
        errors_[call] = {std::move(error_name), std::move(message)};
    }
    // "PATH-TAIL Method" of every call but GetManagedObjects.
    std::vector<std::string> calls() {
        // Returns a copy made under the lock, as the service thread may append at the same time.
        std::lock_guard lock(mutex_);
        return calls_;
    }
    // The call ("PATH-TAIL Method") is left without an answer while the service runs.
    void hold(std::string call) {
        std::lock_guard lock(mutex_);
        holding_ = std::move(call);
    }
    [[nodiscard]] std::size_t held() {
        // Lets a test wait until the held call has really reached the service before it acts.
        std::lock_guard lock(mutex_);
        return held_.size();
    }

private:
    // The body of the service thread: connect, register the objects, take the bus name, report
    // through the promise, then serve until the destructor stops the loop. Everything created here
    // is also released here.
    void run(const std::string& address, std::promise<bool>& ready) {
        context_ = g_main_context_new();
        // GLib delivers method calls to the context that is the thread default when an object is
        // registered. Without this push they would go to the global default context, which nothing
        // runs in this test.
        g_main_context_push_thread_default(context_);
        GError* error = nullptr;
        GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
        bool registered = connection != nullptr && node != nullptr;
        static const GDBusInterfaceVTable vtable{&FakeUdisks::on_call, nullptr, nullptr, {}};
        // After a first failure the remaining registrations are skipped, so the flag ends up true
        // only if every step worked. GLib reports a failed registration as id 0.
        const auto add = [&](const char* path, const char* interface) {
            if (!registered) return;
            GDBusInterfaceInfo* info = g_dbus_node_info_lookup_interface(node, interface);
            registered = g_dbus_connection_register_object(connection, path, info, &vtable, this, nullptr, nullptr) > 0;
        };
        add(UD, "org.freedesktop.DBus.ObjectManager");
        // sdw is left out because it has no file system. sdy1 is included although it must stay
        // mounted: a wrong unmount of it would be recorded in calls() and fail the comparison
        // there.
        for (const char* path :
             {UD "/block_devices/sdz", UD "/block_devices/sdz1", UD "/block_devices/sdz2", UD "/block_devices/sdy1"}) {
            add(path, "org.freedesktop.UDisks2.Filesystem");
        }
        for (const char* path : {UD "/drives/Stick", UD "/drives/Reader", UD "/drives/Other"}) {
            add(path, "org.freedesktop.UDisks2.Drive");
        }
        // The name is requested after the objects are in place, so whoever finds the service on
        // the bus also finds its objects.
        if (registered) {
            GVariant* reply = g_dbus_connection_call_sync(
                connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                g_variant_new("(su)", "org.freedesktop.UDisks2", 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
                5000, nullptr, nullptr);
            registered = reply != nullptr;
            if (reply != nullptr) g_variant_unref(reply);
        }
        if (error != nullptr) g_error_free(error);
        // Set before the promise is fulfilled, because the destructor reads loop_ from another
        // thread and relies on that order.
        loop_ = registered ? g_main_loop_new(context_, FALSE) : nullptr;
        ready.set_value(registered);
        if (loop_ != nullptr) {
            g_main_loop_run(loop_);
            g_main_loop_unref(loop_);
        }
        // Calls still held are answered before the connection closes. Answering also gives up the
        // service's reference to the invocation, which would leak otherwise. The loop has ended,
        // so no call can be added meanwhile.
        for (GDBusMethodInvocation* invocation : held_) {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed", "ended");
        }
        if (node != nullptr) g_dbus_node_info_unref(node);
        if (connection != nullptr) {
            g_dbus_connection_close_sync(connection, nullptr, nullptr);
            g_object_unref(connection);
        }
        g_main_context_pop_thread_default(context_);
        g_main_context_unref(context_);
    }

    // Runs on the service thread for every registered object. The object list is answered
    // directly; any other call is recorded first and then held, refused or answered with success,
    // as the test has set it.
    static void on_call(GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar* method, GVariant*,
                        GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<FakeUdisks*>(data);
        // Not recorded, so that calls() lists only the actions that change a disk or a drive.
        if (std::string_view(method) == "GetManagedObjects") {
            GVariant* objects = g_variant_parse(G_VARIANT_TYPE("a{oa{sa{sv}}}"), kObjects, nullptr, nullptr, nullptr);
            g_dbus_method_invocation_return_value(invocation, g_variant_new_tuple(&objects, 1));
            return;
        }
        std::string_view tail(path);
        // Keeps what follows the last slash: a path ending in /block_devices/sdz1 with the method
        // Unmount becomes "sdz1 Unmount".
        tail.remove_prefix(tail.rfind('/') + 1);
        const std::string call = fmt::format("{} {}", tail, method);
        std::pair<std::string, std::string> error;
        {
            std::lock_guard lock(self->mutex_);
            // Recorded before the check for a held call, so a call that gets no answer still
            // appears in the list.
            self->calls_.push_back(call);
            if (call == self->holding_) {
                self->held_.push_back(invocation);
                // Returns without answering, which leaves the client's call pending. The
                // invocation is kept so that run() can finish it at the end.
                return;
            }
            // The error is copied under the lock, because fail() may replace the entry from the
            // test's thread while the answer is being sent.
            if (auto found = self->errors_.find(call); found != self->errors_.end()) error = found->second;
        }
        if (!error.first.empty()) {
            g_dbus_method_invocation_return_dbus_error(invocation, error.first.c_str(), error.second.c_str());
        } else {
            g_dbus_method_invocation_return_value(invocation, nullptr);
        }
    }

    std::thread thread_;
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    bool ok_ = false;
    // Guards the answers, the recorded calls and the held ones, which the test and the service
    // thread share. The context and the loop are not covered; they are set before the constructor
    // returns.
    std::mutex mutex_;
    std::map<std::string, std::pair<std::string, std::string> > errors_;
    std::vector<std::string> calls_;
    std::string holding_;
    std::vector<GDBusMethodInvocation*> held_;
};

class UdisksEject : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so the tests can take a
        // working bus and service for granted.
        ASSERT_FALSE(bus.address().empty()) << "dbus-daemon starts a private bus";
        ASSERT_TRUE(service.ok());
    }
    // Makes a new arbitration for each call, so a test that ejects twice carries no client state
    // from one attempt to the next.
    std::expected<DiskEjectReport, MacError> eject(const std::vector<WholeDisk>& disks) {
        return eject_disks(*make_udisks_arbitration(bus.address()), disks, kalvera_platform::system_clock());
    }
    // The bus is declared first since the service connects to its address. Destruction runs the
    // other way, so the service leaves the bus before the daemon is stopped.
    PrivateBus bus;
    FakeUdisks service{bus.address()};
};

TEST_F(UdisksEject, UnmountsTheMountedFileSystemsOfTheDiskAndPowersItsDriveOff) {
    const auto report = eject({{"sdz", false}});
    ASSERT_TRUE(report) << report.error().text(kalvera_i18n::UiLanguage::English);
    EXPECT_EQ(*report, DiskEjectReport{DiskEjectReport::Ejected{{"sdz"}}});
    // sdz2 has no mount point and sdy1 is on another drive, so neither is unmounted. The drive
    // comes last, after its file systems have been let go. It could eject too, but powering off is
    // preferred.
    EXPECT_EQ(service.calls(), (std::vector<std::string>{"sdz Unmount", "sdz1 Unmount", "Stick PowerOff"}));
}

TEST_F(UdisksEject, ADriveThatCannotBePoweredOffHasItsMediumEjected) {
    const auto report = eject({{"sdw", false}});
    ASSERT_TRUE(report);
    EXPECT_EQ(*report, DiskEjectReport{DiskEjectReport::Ejected{{"sdw"}}});
    // The drive reports CanPowerOff false and Ejectable true, hence Eject. The disk has no file
    // system, so no unmount comes before it.
    EXPECT_EQ(service.calls(), (std::vector<std::string>{"Reader Eject"}));
}

TEST_F(UdisksEject, ServiceErrorsBecomeObjections) {
    service.fail("sdz1 Unmount", "org.freedesktop.UDisks2.Error.DeviceBusy",
                 "Error unmounting /dev/sdz1: target is busy");
    auto report = eject({{"sdz", false}});
    ASSERT_TRUE(report);
    // The refusal names sdz, the disk that was asked for, although the busy file system is on
    // sdz1. The service's message is passed on unchanged.
    EXPECT_EQ(*report, (DiskEjectReport{DiskEjectReport::Refused{"sdz", EjectStep::Unmount, kReturnBusy,
                                                                 "Error unmounting /dev/sdz1: target is busy"}}));

    // Unmounted meanwhile by someone else: nothing to object to.
    service.fail("sdz1 Unmount", "org.freedesktop.UDisks2.Error.NotMounted", "not mounted");
    // With the unmount of sdz1 counted as done, the eject reaches the drive, where this error
    // stops it. The refusal therefore carries the Eject step.
    service.fail("Stick PowerOff", "org.freedesktop.UDisks2.Error.NotAuthorizedCanObtain", "Not authorized");
    report = eject({{"sdz", false}});
    ASSERT_TRUE(report);
    EXPECT_EQ(
        *report,
        (DiskEjectReport{DiskEjectReport::Refused{"sdz", EjectStep::Eject, kReturnNotPrivileged, "Not authorized"}}));

    // Replaces the authorization error; sdz1 still answers NotMounted. This general error name
    // becomes kReturnError, and its message is kept.
    service.fail("Stick PowerOff", "org.freedesktop.UDisks2.Error.Failed", "Error powering off drive");
    report = eject({{"sdz", false}});
    ASSERT_TRUE(report);
    EXPECT_EQ(
        *report,
        (DiskEjectReport{DiskEjectReport::Refused{"sdz", EjectStep::Eject, kReturnError, "Error powering off drive"}}));
}

TEST_F(UdisksEject, ADiskTheServiceDoesNotKnowIsNotFound) {
    const auto report = eject({{"sdx", false}});
    ASSERT_TRUE(report);
    // The refusal carries no message, as there is no error text from the service to pass on: the
    // disk is simply absent from the object list.
    EXPECT_EQ(*report,
              (DiskEjectReport{DiskEjectReport::Refused{"sdx", EjectStep::Eject, kReturnNotFound, std::nullopt}}));
    EXPECT_TRUE(service.calls().empty());
}

TEST_F(UdisksEject, AStopWithdrawsTheCallStillWaitingForTheService) {
    using namespace std::chrono_literals;
    // The unmount of sdz is answered normally and the one of sdz1 is not, so the eject comes to a
    // halt halfway through.
    service.hold("sdz1 Unmount");
    std::stop_source stop;
    auto arbitration = make_udisks_arbitration(bus.address());
    // eject_disks blocks while it waits for the service, so it runs on a second thread and leaves
    // this one free to request the stop.
    auto running = std::async(std::launch::async, [&] {
        return eject_disks(*arbitration, {{"sdz", false}}, kalvera_platform::system_clock(), {}, stop.get_token());
    });
    // Bounds the polling, so an eject that never reaches the service fails the assertion below and
    // does not loop forever.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (service.held() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    ASSERT_EQ(service.held(), 1u) << "the unmount of sdz1 is waiting for the service";
    stop.request_stop();
    // The 20 s are shorter than the minute the call itself may wait, so a result within them comes
    // from the stop and not from the call running out of time.
    ASSERT_EQ(running.wait_for(20s), std::future_status::ready) << "the stop ended the wait of up to a minute";
    const auto report = running.get();
    ASSERT_FALSE(report);
    // A stop is reported as an error of the eject as a whole, not as a refusal by a disk.
    EXPECT_TRUE(std::holds_alternative<MacError::Timeout>(report.error().value))
        << report.error().text(kalvera_i18n::UiLanguage::English);
    // The held unmount is listed because it did reach the service; the missing PowerOff shows that
    // the drive was left alone.
    EXPECT_EQ(service.calls(), (std::vector<std::string>{"sdz Unmount", "sdz1 Unmount"}))
        << "nothing is asked after the stop";
}

TEST(UdisksMissing, ABusWithoutUdisks2RefusesWithASentenceThatSaysSo) {
    // The message is compared as English text below, so the language is fixed for the length of
    // the test.
    testing::LanguageScope english(kalvera_i18n::UiLanguage::English);
    PrivateBus bus;
    ASSERT_FALSE(bus.address().empty());
    const auto report =
        eject_disks(*make_udisks_arbitration(bus.address()), {{"sdz", false}}, kalvera_platform::system_clock());
    // An unreachable service still gives a report with a refusal and not an error. It differs from
    // an unknown disk in three ways: the step is Unmount, the status is kReturnUnsupported, and
    // there is a message to show.
    ASSERT_TRUE(report);
    const auto* refused = std::get_if<DiskEjectReport::Refused>(&report->value);
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(refused->step, EjectStep::Unmount);
    EXPECT_EQ(refused->status, kReturnUnsupported);
    ASSERT_TRUE(refused->message);
    EXPECT_TRUE(refused->message->starts_with("The disk service udisks2 cannot be reached on this computer"))
        << *refused->message;
}

#endif

}  // namespace udisks_eject_test_cases
}  // namespace
}  // namespace kalvera_macos::disk_eject
