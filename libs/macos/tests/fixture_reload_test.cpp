// Reloading a fixture registry from a changed document, and following its
// file: what stays, what arrives and what goes, in which order the
// notifications come, and that a broken document changes nothing.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "kalvera_macos/registry/fixture_registry.hpp"
#include "kalvera_macos/registry/fixture_watch.hpp"
#include "test_support.hpp"

namespace kalvera_macos::registry {
namespace {
namespace fixture_reload_test_cases {

namespace fs = std::filesystem;
using testing::load_text;

std::string name_of(const EntryPtr& e) {
    NameBuffer b{};
    e->get_name(b);
    return b.data();
}

// Every notification of devices and interfaces, "+name" or "-name", in order.
struct Recorder {
    explicit Recorder(FixtureRegistry& reg) : port(reg.create_notification_port()) {
        for (const char* cls : {"IOUSBHostDevice", "IOUSBHostInterface"}) {
            auto m = reg.service_matching(cls);
            auto on = [this](char sign) {
                return [this, sign](Iterator& it) {
                    while (auto e = it.next()) seen.push_back(sign + name_of(e));
                };
            };
            auto a = port->add_matching_notification(NotificationType::FirstMatch, *m, on('+'));
            auto r = port->add_matching_notification(NotificationType::Terminate, *m, on('-'));
            while ((*a)->next()) {
            }
            (void)(*r)->next();
            iterators.push_back(*a);
            iterators.push_back(*r);
        }
    }
    // What was reported: the removals, then the arrivals, each sorted (every
    // armed notification reports its own class). Fails the test when an
    // arrival came before a removal.
    std::vector<std::string> take() {
        port->run_slice(std::chrono::milliseconds(30));
        auto all = std::exchange(seen, {});
        const auto first_arrival = std::find_if(all.begin(), all.end(), [](const auto& s) { return s[0] == '+'; });
        EXPECT_TRUE(std::all_of(first_arrival, all.end(), [](const auto& s) { return s[0] == '+'; }))
            << "removals come first";
        std::sort(all.begin(), first_arrival);
        std::sort(first_arrival, all.end());
        return all;
    }
    std::unique_ptr<NotificationPort> port;
    std::vector<IteratorPtr> iterators;
    std::vector<std::string> seen;
};

constexpr const char* kBefore = R"({"root": {"name": "root", "children": [
  {"class": "AppleUSB20XHCIPort", "name": "HS01", "children": [
     {"class": "IOUSBHostDevice", "name": "keyboard", "props": {"locationID": 1},
      "children": [{"class": "IOUSBHostInterface", "name": "kbd-if"}]}]},
  {"class": "AppleUSB20XHCIPort", "name": "HS02"},
  {"class": "AppleUSB20XHCIPort", "name": "HS03", "children": [
     {"class": "IOUSBHostDevice", "name": "mouse", "props": {"locationID": 3}}]}]}})";

TEST(FixtureReload, OnlyWhatChangedArrivesOrGoesAndTheRestKeepsItsIds) {
    auto reg = load_text(kBefore);
    ASSERT_TRUE(reg);
    Recorder recorder(*reg);
    const auto keyboard_id = reg->find("keyboard")->entry_id();
    const auto mouse = reg->find("mouse");

    // A stick on HS02; the mouse's own keys change (another device on HS03);
    // a comment changes on the keyboard, which is no change.
    const std::string after = R"({"root": {"name": "root", "children": [
      {"class": "AppleUSB20XHCIPort", "name": "HS01", "children": [
         {"class": "IOUSBHostDevice", "name": "keyboard", "props": {"locationID": 1}, "_note": "same",
          "children": [{"class": "IOUSBHostInterface", "name": "kbd-if"}]}]},
      {"class": "AppleUSB20XHCIPort", "name": "HS02", "children": [
         {"class": "IOUSBHostDevice", "name": "stick", "children": [{"class": "IOUSBHostInterface", "name": "msc"}]}]},
      {"class": "AppleUSB20XHCIPort", "name": "HS03", "children": [
         {"class": "IOUSBHostDevice", "name": "mouse", "props": {"locationID": 3, "USBSpeed": 1}}]}]}})";
    const auto outcome = reg->reload(after);
    ASSERT_TRUE(outcome) << outcome.error().message;
    EXPECT_EQ(*outcome, (FixtureRegistry::ReloadOutcome{3, 1}));
    const auto seen = recorder.take();
    EXPECT_EQ(seen, (std::vector<std::string>{"-mouse", "+mouse", "+msc", "+stick"}));
    EXPECT_EQ(reg->find("keyboard")->entry_id(), keyboard_id);
    EXPECT_NE(reg->find("mouse"), mouse);
    EXPECT_EQ(mouse->parent(), nullptr) << "the old mouse is detached";
    // Children stay in the document's order.
    std::vector<std::string> order;
    for (const auto& e : reg->entries()) order.push_back(name_of(e));
    EXPECT_EQ(order, (std::vector<std::string>{"root", "HS01", "keyboard", "kbd-if", "HS02", "stick", "msc", "HS03",
                                               "mouse"}));

    // Back to the first document: the stick goes with its interface.
    ASSERT_TRUE(reg->reload(kBefore));
    const auto back = recorder.take();
    EXPECT_EQ(back, (std::vector<std::string>{"-mouse", "-msc", "-stick", "+mouse"}));
    // The same document again changes nothing.
    EXPECT_EQ(*reg->reload(kBefore), (FixtureRegistry::ReloadOutcome{0, 0}));
    EXPECT_TRUE(recorder.take().empty());
}

TEST(FixtureReload, TwoEqualSiblingsAreTellApartByTheirPlace) {
    auto reg = load_text(R"({"name": "root", "children": [
        {"class": "IOUSBHostDevice", "name": "twin"}, {"class": "IOUSBHostDevice", "name": "twin"}]})");
    ASSERT_TRUE(reg);
    Recorder recorder(*reg);
    const auto first = reg->find("twin");
    ASSERT_TRUE(reg->reload(R"({"name": "root", "children": [{"class": "IOUSBHostDevice", "name": "twin"}]})"));
    EXPECT_EQ(recorder.take(), (std::vector<std::string>{"-twin"}));
    EXPECT_EQ(reg->find("twin"), first);
}

TEST(FixtureReload, ABrokenDocumentChangesNothing) {
    auto reg = load_text(kBefore);
    ASSERT_TRUE(reg);
    Recorder recorder(*reg);
    const auto before = reg->entries();
    for (const char* broken : {R"({"root": {"name": "root", "children": [{"clas": "x"}]}})", R"({"root": )", "[]"}) {
        const auto outcome = reg->reload(broken);
        EXPECT_FALSE(outcome) << broken;
    }
    EXPECT_EQ(reg->entries(), before);
    EXPECT_TRUE(recorder.take().empty());
}

class FileWatch : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("kalvera-fixture-watch-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        file = dir / "bus.json";
        write(file, kBefore);
        auto loaded = FixtureRegistry::load_file(file);
        ASSERT_TRUE(loaded);
        reg = *loaded;
    }
    void TearDown() override { fs::remove_all(dir); }
    static void write(const fs::path& path, std::string_view text) { std::ofstream(path) << text; }
    // Writes a sibling and renames it over the file, as editors and scripts do.
    void replace(std::string_view text) {
        write(dir / "bus.json.new", text);
        fs::rename(dir / "bus.json.new", file);
    }
    // Polls until `done` holds, for at most ten seconds.
    static bool wait_for(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return done();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    fs::path dir;
    fs::path file;
    std::shared_ptr<FixtureRegistry> reg;
};

TEST_F(FileWatch, ARenameOverTheFileAndAnInPlaceWriteAreFollowedAndABrokenFileIsIgnored) {
    testing::LogCapture log;
    FixtureFileWatch watch(reg, file, std::chrono::milliseconds(50));
    std::string with_stick = kBefore;
    with_stick.replace(with_stick.find(R"("name": "HS02"})"), std::string_view(R"("name": "HS02"})").size(),
                       R"("name": "HS02", "children": [{"class": "IOUSBHostDevice", "name": "stick"}]})");
    replace(with_stick);
    // The registry changes first, the count of reloads right after: wait for both.
    ASSERT_TRUE(wait_for([&] { return reg->find("stick") != nullptr && watch.reloads() >= 1; }));
    EXPECT_EQ(watch.reloads(), 1u);

    // The watch says when it has read the broken file and kept the bus.
    replace("{ not json");
    ASSERT_TRUE(wait_for([&] { return log.count("geänderte Fixture nicht ladbar") >= 1; }));
    EXPECT_NE(reg->find("stick"), nullptr) << "the old bus stays";
    EXPECT_EQ(watch.reloads(), 1u);

    write(file, kBefore);
    ASSERT_TRUE(wait_for([&] { return reg->find("stick") == nullptr && watch.reloads() >= 2; }));
    EXPECT_EQ(watch.reloads(), 2u);
}

// A change that cannot be read when it is noticed (no descriptor left) is
// said in the log and read again until it can be: the device still arrives.
TEST_F(FileWatch, AChangeThatCannotBeReadIsReadAgainAndArrives) {
    testing::LogCapture log;
    std::atomic<int> refusals{0};  // reads still to refuse
    std::atomic<int> refused{0};
    auto read = [&refusals, &refused](const fs::path& path) -> std::expected<std::string, std::string> {
        if (refusals.load() > 0) {
            refusals.fetch_sub(1);
            refused.fetch_add(1);
            return std::unexpected(std::string("Too many open files"));
        }
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    };
    FixtureFileWatch watch(reg, file, std::chrono::milliseconds(50), read);
    std::string with_stick = kBefore;
    with_stick.replace(with_stick.find(R"("name": "HS02"})"), std::string_view(R"("name": "HS02"})").size(),
                       R"("name": "HS02", "children": [{"class": "IOUSBHostDevice", "name": "stick"}]})");
    refusals = 3;
    replace(with_stick);
    ASSERT_TRUE(wait_for([&] { return reg->find("stick") != nullptr && watch.reloads() >= 1; }));
    EXPECT_EQ(refused.load(), 3);
    const auto warned = log.matching("geänderte Fixture nicht lesbar");
    ASSERT_EQ(warned.size(), 1u) << "once for the stretch of failures";
    EXPECT_NE(warned[0].find("Too many open files"), std::string::npos) << warned[0];
    EXPECT_EQ(log.count("geänderte Fixture wieder lesbar"), 1u);
}

}  // namespace fixture_reload_test_cases
}  // namespace
}  // namespace kalvera_macos::registry
