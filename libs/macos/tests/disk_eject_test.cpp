// Disk eject: the whole disks below a device, the two passes over a scripted
// disk arbitration (what it is asked, in which order, and how every verdict
// ends the run), the wait, its time-out on a manual clock and its stop, the refusal
// sentences, and the udisks2 form where no udisks2 can be reached.

#include "kalvera_macos/disk_eject.hpp"
#include "kalvera_macos/fixture_backend.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <deque>
#include <map>
#include <stop_token>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace kalvera_macos::disk_eject {
namespace {
namespace disk_eject_test_cases {

using kalvera_i18n::UiLanguage;
using kalvera_platform::ManualClock;

// A device with one physical disk (disk4) whose second partition carries a
// synthesised disk (disk5), and a second device without storage.
constexpr std::string_view kRegistry = R"({"children": [
  {"class": "IOUSBHostDevice", "name": "Stick", "props": {"locationID": 336592896, "idVendor": 2385, "idProduct": 5802},
   "children": [{"class": "IOUSBHostInterface", "name": "if0", "children": [
     {"class": "IOBlockStorageDriver", "name": "drv", "children": [
       {"class": "IOMedia", "name": "whole", "props": {"Whole": true, "BSD Name": "disk4"}, "children": [
         {"class": "IOMedia", "name": "p1", "props": {"Whole": false, "BSD Name": "disk4s1"}},
         {"class": "IOMedia", "name": "p2", "props": {"Whole": false, "BSD Name": "disk4s2"}, "children": [
           {"class": "IOMedia", "name": "synth", "props": {"Whole": true, "BSD Name": "disk5"}}]}]},
       {"class": "IOMedia", "name": "no name", "props": {"Whole": true}},
       {"class": "IOMedia", "name": "not bool", "props": {"Whole": 1, "BSD Name": "disk9"}}]}]}]},
  {"class": "IOUSBHostDevice", "name": "Mouse", "props": {"locationID": 336658432, "idVendor": 1133, "idProduct": 49948}}
]})";
// The id is built from the registry properties: locationID 336592896 is 0x14100000, idVendor 2385
// is 0x0951 and idProduct 5802 is 0x16aa. A change to those numbers in kRegistry has to be made
// here as well, or the lookup ends in DeviceDisappeared.
constexpr std::string_view kStick = "IOUSB:14100000:0951:16aa";
constexpr std::string_view kMouse = "IOUSB:14110000:046d:c31c";

// What the scripted arbitration answers for one request.
struct Script {
    // A default Script leaves this without an objection, so a request that no test scripted is
    // agreed to.
    Verdict verdict;
    // 0 and 1 mean the same, because request() raises the value to at least 1: the earliest answer
    // comes in the first slice after the request.
    int slices = 0;      // run_slice calls before the verdict arrives
    bool never = false;  // no verdict at all
};

// Belongs to the arbitration and not to a session, so the counts, the closing of the session among
// them, can still be read after the run has destroyed it.
struct Log {
    int sessions = 0;
    int sessions_closed = 0;
    std::vector<std::string> requests;  // "unmount disk4", "eject disk4"
    int slices = 0;
    int withdrawn = 0;
    // Requested at the end of this slice (0: never), as a quit comes while the run waits.
    int stop_at_slice = 0;
    std::stop_source stop;
};

class ScriptedSession;

// Holds no state of its own beyond the name: both requests go to the session, which keeps the one
// pending answer. The disk refers to that session and must not be used after it is gone.
class ScriptedDisk final : public DaDisk {
public:
    ScriptedDisk(ScriptedSession& session, std::string name) : session_(session), name_(std::move(name)) {}
    void unmount_whole(VerdictCallback done) override;
    void eject(VerdictCallback done) override;

private:
    ScriptedSession& session_;
    std::string name_;
};

// Plays the session with at most one request outstanding. request() stores the answer, run_slice()
// counts it down and delivers it, and withdraw() drops it. Log and scripts are references into the
// arbitration, which therefore has to outlive the session.
class ScriptedSession final : public DaSession {
public:
    ScriptedSession(Log& log, std::map<std::string, std::deque<Script>>& scripts, std::set<std::string> missing,
                    ManualClock& clock)
        : log_(log), scripts_(scripts), missing_(std::move(missing)), clock_(clock) {
        ++log_.sessions;
    }
    ~ScriptedSession() override { ++log_.sessions_closed; }

    std::unique_ptr<DaDisk> disk_from_bsd_name(const std::string& name) override {
        // A missing disk leaves no entry in the request log, which is why the case with disk5
        // missing expects "unmount disk4" as its first request.
        if (missing_.contains(name)) return nullptr;
        return std::make_unique<ScriptedDisk>(*this, name);
    }
    void run_slice(std::chrono::milliseconds slice) override {
        ++log_.slices;
        // Time passes only here, by exactly the slice asked for, so a wait of sixty seconds costs
        // no real time and its length can be checked to the millisecond.
        clock_.advance(slice.count());
        // The order of the conditions matters: a request marked never is not counted down at all.
        // With slices at 3 the counter goes 2, 1, 0 and the verdict arrives in the third slice.
        if (pending_ && !pending_->never && --pending_->slices <= 0) {
            // Callback and verdict are taken out and the slot is emptied before the call, because
            // the callback may make a new request. Emptying the slot afterwards would throw that
            // request away.
            auto done = std::move(pending_->done);
            auto verdict = pending_->verdict;
            pending_.reset();
            done(verdict);
        }
        // Checked after the delivery, so a verdict due in the same slice still arrives before the
        // stop. The count is at least 1 here, which is why 0 can stand for no stop.
        if (log_.slices == log_.stop_at_slice) log_.stop.request_stop();
    }
    void withdraw() override {
        ++log_.withdrawn;
        // Destroys the stored callback along with the request, so no later slice can deliver a
        // verdict for it.
        pending_.reset();
    }

    void request(std::string_view word, const std::string& name, VerdictCallback done) {
        const std::string key = fmt::format("{} {}", word, name);
        // Logged before the script is looked up, so a request that gets no answer is on record
        // too.
        log_.requests.push_back(key);
        Script script;
        // Each script answers one request and is then used up. Once the queue for a key is empty,
        // further requests with that key get the default answer, an agreement in the next slice.
        if (auto it = scripts_.find(key); it != scripts_.end() && !it->second.empty()) {
            script = it->second.front();
            it->second.pop_front();
        }
        // Verdicts are delivered only inside run_slice, as the real callback is.
        pending_ = Pending{script.verdict, std::max(script.slices, 1), script.never, std::move(done)};
    }

private:
    struct Pending {
        Verdict verdict;
        int slices;
        bool never;
        VerdictCallback done;
    };
    Log& log_;
    std::map<std::string, std::deque<Script>>& scripts_;
    std::set<std::string> missing_;
    ManualClock& clock_;
    std::optional<Pending> pending_;
};

void ScriptedDisk::unmount_whole(VerdictCallback done) { session_.request("unmount", name_, std::move(done)); }
void ScriptedDisk::eject(VerdictCallback done) { session_.request("eject", name_, std::move(done)); }

class ScriptedArbitration final : public DiskArbitration {
public:
    explicit ScriptedArbitration(ManualClock& clock) : clock_(clock) {}
    std::unique_ptr<DaSession> create_session(std::string_view mode) override {
        // Recorded before the failure is decided, so an empty list proves that no session was even
        // asked for.
        modes.emplace_back(mode);
        if (fail_session) return nullptr;
        return std::make_unique<ScriptedSession>(log, scripts, missing, clock_);
    }
    Log log;
    std::map<std::string, std::deque<Script>> scripts;
    std::set<std::string> missing;
    std::vector<std::string> modes;
    bool fail_session = false;

private:
    ManualClock& clock_;
};

class DiskEject : public ::testing::Test {
protected:
    void SetUp() override {
        // A fresh registry for each test. If the text fails to load, the fatal assertion in SetUp
        // keeps the test body from running with a null registry.
        registry = testing::load_text(kRegistry);
        ASSERT_TRUE(registry);
    }
    std::expected<DiskEjectReport, MacError> eject(std::string_view id, const std::stop_token& stop = {}) {
        // The ejector is built anew for each call from the current members, so a test can replace
        // the arbitration between two runs.
        DiskEjector ejector(fixture_backend(registry), arbitration, clock);
        return ejector.eject_usb_device(id, stop);
    }
    std::shared_ptr<registry::FixtureRegistry> registry;
    // Must stay above arbitration: that member's initialiser binds a reference to the clock, and
    // members are destroyed in reverse order.
    ManualClock clock;
    std::shared_ptr<ScriptedArbitration> arbitration = std::make_shared<ScriptedArbitration>(clock);
};

TEST_F(DiskEject, FindsTheWholeDisksBelowTheDeviceAndWhichAreStacked) {
    auto devices = iokit::matching_services(*registry, "IOUSBHostDevice");
    ASSERT_TRUE(devices);
    ASSERT_EQ(devices->size(), 2u);
    // The flag is true for disk5 because it lies below another whole disk, disk4. The partitions,
    // the medium without a BSD name and disk9, whose Whole is the number 1 and not a boolean, are
    // left out.
    EXPECT_EQ(whole_disks_of(devices->at(0)), (std::vector<WholeDisk>{{"disk4", false}, {"disk5", true}}));
    EXPECT_TRUE(whole_disks_of(devices->at(1)).empty());
}

TEST_F(DiskEject, UnmountsStackedDisksFirstAndEjectsOnlyThePhysicalOne) {
    const auto report = eject(kStick);
    ASSERT_TRUE(report) << report.error().text(UiLanguage::English);
    EXPECT_EQ(arbitration->modes, (std::vector<std::string>{"org.kalvera.kalvera.eject"}));
    // The stacked disk5 lives on a partition of disk4, so it is unmounted first. It gets no eject
    // request of its own, since only the disk that is not stacked is ejected.
    EXPECT_EQ(arbitration->log.requests, (std::vector<std::string>{"unmount disk5", "unmount disk4", "eject disk4"}));
    EXPECT_EQ(arbitration->modes, std::vector<std::string>{"org.kalvera.kalvera.eject"});
    EXPECT_EQ(arbitration->log.sessions, 1);
    EXPECT_EQ(arbitration->log.sessions_closed, 1);
}

TEST_F(DiskEject, ADeviceWithoutStorageOpensNoSession) {
    const auto report = eject(kMouse);
    ASSERT_TRUE(report);
    EXPECT_EQ(*report, DiskEjectReport{DiskEjectReport::NoWholeDisk{}});
    EXPECT_TRUE(arbitration->modes.empty());
}

TEST_F(DiskEject, ADeviceThatIsGoneOrAnIdOfAnotherKindIsAnError) {
    // Well formed, but no device sits at location 14200000. The second id does not have the form
    // of this backend, which is a different error: InvalidArgument instead of DeviceDisappeared.
    const auto gone = eject("IOUSB:14200000:0951:16aa");
    ASSERT_FALSE(gone);
    EXPECT_TRUE(std::holds_alternative<MacError::DeviceDisappeared>(gone.error().value));
    const auto other = eject("USB\\VID_0951");
    ASSERT_FALSE(other);
    EXPECT_TRUE(std::holds_alternative<MacError::InvalidArgument>(other.error().value));
    // Both ids fail before a session is asked for.
    EXPECT_TRUE(arbitration->modes.empty());
}

// A refusal is a successful result that holds a Refused report, not an error. That is why each
// case first asserts the report and then compares its content.
TEST_F(DiskEject, EveryVerdictEndsTheRunAsItShould) {
    using Refused = DiskEjectReport::Refused;
    struct Case {
        const char* what;
        std::map<std::string, std::deque<Script>> scripts;
        std::set<std::string> missing;
        DiskEjectReport report;
        std::vector<std::string> requests;
    };
    const Objection busy{kReturnBusy, "Finder"};
    // The same status has two meanings: in the unmount pass a disk that is gone needs no more work
    // and the run goes on, while in the eject pass it ends the run as a refusal.
    const Objection gone{kReturnNotFound, std::nullopt};
    // Ejected names the disks in the order they were found, disk4 before disk5, and includes those
    // skipped as gone. The late answer takes 250 slices of 100 ms, 25 seconds, and so stays below
    // the limit of sixty.
    const std::vector<Case> cases{
        {"a busy synthesised disk stops before anything else",
         {{"unmount disk5", {{busy}}}},
         {},
         {Refused{"disk5", EjectStep::Unmount, kReturnBusy, "Finder"}},
         {"unmount disk5"}},
        {"a disk gone in the unmount pass is skipped",
         {{"unmount disk4", {{gone}}}},
         {},
         {DiskEjectReport::Ejected{{"disk4", "disk5"}}},
         {"unmount disk5", "unmount disk4", "eject disk4"}},
        {"a disk the session cannot find counts as gone while unmounting",
         {},
         {"disk5"},
         {DiskEjectReport::Ejected{{"disk4", "disk5"}}},
         {"unmount disk4", "eject disk4"}},
        {"but not while ejecting",
         {{"eject disk4", {{gone}}}},
         {},
         {Refused{"disk4", EjectStep::Eject, kReturnNotFound, std::nullopt}},
         {"unmount disk5", "unmount disk4", "eject disk4"}},
        {"a refused eject",
         {{"eject disk4", {{Objection{kReturnExclusiveAccess, std::nullopt}, 3}}}},
         {},
         {Refused{"disk4", EjectStep::Eject, kReturnExclusiveAccess, std::nullopt}},
         {"unmount disk5", "unmount disk4", "eject disk4"}},
        {"a late answer is waited for",
         {{"unmount disk4", {{std::nullopt, 250}}}},
         {},
         {DiskEjectReport::Ejected{{"disk4", "disk5"}}},
         {"unmount disk5", "unmount disk4", "eject disk4"}},
    };
    for (const auto& c : cases) {
        // A new arbitration gives each case an empty log and its own scripts. The clock is shared
        // and runs on from case to case.
        arbitration = std::make_shared<ScriptedArbitration>(clock);
        arbitration->scripts = c.scripts;
        arbitration->missing = c.missing;
        const auto report = eject(kStick);
        ASSERT_TRUE(report) << c.what;
        EXPECT_EQ(*report, c.report) << c.what;
        EXPECT_EQ(arbitration->log.requests, c.requests) << c.what;
        EXPECT_EQ(arbitration->log.sessions_closed, 1) << c.what;
    }
}

TEST_F(DiskEject, ARequestWithoutAnswerTimesOutAfterSixtySeconds) {
    // The 0 has no effect here, since a request marked never is not counted down.
    arbitration->scripts["unmount disk4"] = {{std::nullopt, 0, true}};
    const auto start = clock.steady_ms();
    const auto report = eject(kStick);
    ASSERT_FALSE(report);
    // Silence is an error that names the call and the limit, unlike a refusal, which is a report.
    EXPECT_EQ(report.error(), MacError::timeout("DADiskUnmount", 60'000));
    EXPECT_GE(clock.steady_ms() - start, 60'000);
    // The unmount of disk5 is answered after one slice of 100 ms, then the wait for disk4 takes
    // 60,000 ms. The whole run comes to about 60,100 ms, which lies between the two bounds.
    EXPECT_LE(clock.steady_ms() - start, 60'200);
    EXPECT_EQ(arbitration->log.sessions_closed, 1);
    EXPECT_EQ(arbitration->log.requests.back(), "unmount disk4");
}

TEST_F(DiskEject, AStopWithdrawsTheRequestWaitedForAndEndsTheRunAtOnce) {
    struct Case {
        const char* what;
        std::string unanswered;  // the request that gets no answer
        int stop_at_slice;       // 0: stopped before the run
        // A stop is reported as a time-out that carries the time waited for the current request
        // only. In the eject case slices 1 and 2 answer the unmounts and slices 3 to 5 wait for
        // the eject, so the error says 300 ms and not 500.
        MacError error;
        std::vector<std::string> requests;
        // Stays 0 when the stop comes before the run, because there is no outstanding request to
        // take back.
        int withdrawn;
    };
    const std::vector<Case> cases{
        {"while the first unmount waits",
         "unmount disk5",
         3,
         MacError::timeout("DADiskUnmount", 300),
         {"unmount disk5"},
         1},
        {"while the eject waits",
         "eject disk4",
         5,
         MacError::timeout("DADiskEject", 300),
         {"unmount disk5", "unmount disk4", "eject disk4"},
         1},
        {"before the run", "unmount disk5", 0, MacError::timeout("DADiskUnmount", 0), {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        arbitration = std::make_shared<ScriptedArbitration>(clock);
        arbitration->scripts[c.unanswered] = {{std::nullopt, 0, true}};
        arbitration->log.stop_at_slice = c.stop_at_slice;
        // Slice 0 never occurs inside run_slice, so this case has to request the stop itself.
        if (c.stop_at_slice == 0) arbitration->log.stop.request_stop();
        const auto report = eject(kStick, arbitration->log.stop.get_token());
        ASSERT_FALSE(report);
        EXPECT_EQ(report.error(), c.error);
        EXPECT_EQ(arbitration->log.requests, c.requests);
        EXPECT_EQ(arbitration->log.withdrawn, c.withdrawn);
        EXPECT_EQ(arbitration->log.slices, c.stop_at_slice) << "no slice is run after the stop";
        // Compared with the sessions opened and not with 1, so the check holds whether or not a
        // run stopped beforehand opens one.
        EXPECT_EQ(arbitration->log.sessions_closed, arbitration->log.sessions);
    }
}

TEST_F(DiskEject, ASessionThatCannotBeCreatedAndANameWithANulByteAreErrors) {
    arbitration->fail_session = true;
    // A null session carries no status of its own, so the error uses -1.
    EXPECT_EQ(eject(kStick).error(), MacError::io_kit("DASessionCreate", -1));

    arbitration->fail_session = false;
    // The name is six bytes long: "disk", a NUL and "7". The literal is split because "\07" would
    // be read as a single octal escape, and the length is given because the string would otherwise
    // end at the NUL.
    const auto report = eject_disks(*arbitration,
                                    {{std::string("disk\0"
                                                  "7",
                                                  6),
                                      false}},
                                    clock);
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error(), MacError::invalid_argument("DADiskUnmount", "BSD-Name mit Nullbyte: \"disk\\07\""));
    // The name is turned down before it reaches a disk, so nothing is logged.
    EXPECT_TRUE(arbitration->log.requests.empty());
}

// The status picks the sentence. The detail after it is the given text, else the system's wording
// for a Unix status, else the code in hexadecimal.
TEST(RefusalExplanation, ChoosesTheSentenceAndTheDetail) {
    struct Case {
        std::uint32_t status;
        std::optional<std::string> text;
        const char* en;
        const char* de;
    };
    // Text made only of blanks counts as no text and gives the code, while " kept " is passed on
    // untrimmed. In the last row 0xC000 + 0x3FFF is 0xFFFF, so the sum with 1 is 0x10000: it lies
    // just past the Unix statuses and shows its code.
    const Case cases[] = {
        {unix_status(EBUSY), std::nullopt,
         "An application still has files open on this disk. Close them and try again. System message: Device or "
         "resource busy",
         nullptr},
        {kReturnBusy, "Preview",
         "An application still has files open on this disk. Close them and try again. System message: Preview",
         "Ein Programm hat noch Dateien auf diesem Datenträger geöffnet. Schließen Sie sie und versuchen Sie es "
         "erneut. Meldung des Systems: Preview"},
        {unix_status(EPERM), std::nullopt,
         "macOS does not allow this disk to be ejected. System message: Operation not permitted", nullptr},
        {unix_status(EACCES), std::nullopt,
         "macOS does not allow this disk to be ejected. System message: Permission denied", nullptr},
        {kReturnNotPrivileged, std::nullopt, "macOS does not allow this disk to be ejected. (code 0xf8da0009)",
         "macOS erlaubt das Auswerfen dieses Datenträgers nicht. (Code 0xf8da0009)"},
        {kReturnExclusiveAccess, "  ",
         "An application is using the disk exclusively, for example for a repair or a backup. (code 0xf8da0004)",
         nullptr},
        {kReturnUnsupported, std::nullopt, "macOS refused to eject the disk. (code 0xf8da000c)",
         "macOS hat das Auswerfen abgelehnt. (Code 0xf8da000c)"},
        {kReturnError, " kept ", "macOS refused to eject the disk. System message:  kept ", nullptr},
        {0x0000C000 + 0x3FFF + 1, std::nullopt, "macOS refused to eject the disk. (code 0x00010000)", nullptr},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(refusal_explanation(UiLanguage::English, c.status, c.text), c.en) << std::hex << c.status;
        // A null German text means that only the English sentence is checked for this row.
        if (c.de != nullptr) {
            EXPECT_EQ(refusal_explanation(UiLanguage::German, c.status, c.text), c.de) << std::hex << c.status;
        }
    }
}

// Without a reachable bus every request objects with a sentence naming udisks2,
// so the eject ends on the refusal path instead of an error.
TEST(UdisksArbitration, WithoutABusEveryRequestObjectsAsUnsupported) {
    // Has to be in place before the run, because the objection's sentence is worded during it, and
    // it also sets the language for the refusal_explanation call without a language argument.
    testing::LanguageScope english(UiLanguage::English);
    ManualClock clock;
    // Nothing can listen at this path, so the result does not depend on whether the machine
    // running the test has udisks2.
    auto arbitration = make_udisks_arbitration("unix:path=/nonexistent/kalvera-test-bus");
    const auto report = eject_disks(*arbitration, {{"sdz", false}}, clock);
    ASSERT_TRUE(report) << report.error().text(UiLanguage::English);
    const auto* refused = std::get_if<DiskEjectReport::Refused>(&report->value);
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(refused->disk, "sdz");
    EXPECT_EQ(refused->step, EjectStep::Unmount);
    EXPECT_EQ(refused->status, kReturnUnsupported);
    ASSERT_TRUE(refused->message);
    EXPECT_TRUE(refused->message->starts_with("The disk service udisks2 cannot be reached on this computer"))
        << *refused->message;
    // The unsupported status has no sentence of its own, so the general one is used and the
    // message about udisks2 follows as its detail.
    EXPECT_TRUE(refusal_explanation(refused->status, refused->message)
                    .starts_with("macOS refused to eject the disk. System message: The disk service udisks2"));
}

TEST(AbsentArbitration, ObjectsWithItsSentenceInTheUiLanguage) {
    ManualClock clock;
    // The first text is the German one. No LanguageScope is set here, so the run answers in German
    // and the report carries "nicht hier".
    auto arbitration = make_absent_arbitration("nicht hier", "not here");
    const auto report = eject_disks(*arbitration, {{"disk4", false}}, clock);
    ASSERT_TRUE(report);
    EXPECT_EQ(
        *report,
        (DiskEjectReport{DiskEjectReport::Refused{"disk4", EjectStep::Unmount, kReturnUnsupported, "nicht hier"}}));
}

}  // namespace disk_eject_test_cases
}  // namespace
}  // namespace kalvera_macos::disk_eject
