// Descriptor reads from a device, with each fault the device access can show:
// open failures, failing, short and never-answering requests, unusable
// configuration copies; plus the one-read-per-device rule and the time bound.

#include "kalvera_macos/usb_device.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <thread>

#include "kalvera_macos/model/devices.hpp"
#include "kalvera_macos/usb_access/fixture_device_access.hpp"
#include "test_support.hpp"

namespace kalvera_macos::usb_device {
namespace {
namespace descriptor_read_test_cases {

using kalvera_platform::types::descriptor::DescriptorKind;
using kalvera_platform::types::descriptor::DescriptorReadNote;
using namespace std::chrono_literals;

// Writes two lower-case digits per byte with no separators, the form in which the fixture JSON
// carries descriptor bytes.
std::string hex(const std::vector<std::uint8_t>& bytes) {
    std::string out;
    for (auto b : bytes) out += fmt::format("{:02x}", b);
    return out;
}

// Builds the 18 bytes a device would send, with vendor 0x1234 and product 0x5678 as in
// kDeviceProps. The device release is 0x0100 here but is absent from the registry properties, so
// bytes 12 and 13 tell a real answer from the fallback.
std::vector<std::uint8_t> device_descriptor(std::uint16_t bcd, std::uint8_t i_man, std::uint8_t i_prod,
                                            std::uint8_t i_ser, std::uint8_t configs) {
    return {18,
            1,
            static_cast<std::uint8_t>(bcd),
            static_cast<std::uint8_t>(bcd >> 8),
            0,
            0,
            0,
            64,
            0x34,
            0x12,
            0x78,
            0x56,
            0x00,
            0x01,
            i_man,
            i_prod,
            i_ser,
            configs};
}

// A configuration with interface 0, one alternate setting per entry of `i_interfaces`.
std::vector<std::uint8_t> configuration(std::uint8_t value, std::uint8_t i_configuration,
                                        const std::vector<std::uint8_t>& i_interfaces) {
    // The total length is left at zero and filled in once the interfaces are appended. One
    // interface gives 9 + 9 = 18 bytes, so bytes 2 and 3 become 12 00.
    std::vector<std::uint8_t> out{9, 2, 0, 0, 1, value, i_configuration, 0x80, 50};
    std::uint8_t alternate = 0;
    for (auto s : i_interfaces) {
        const std::vector<std::uint8_t> iface{9, 4, 0, alternate++, 0, 0xff, 0, 0, s};
        out.insert(out.end(), iface.begin(), iface.end());
    }
    out[2] = static_cast<std::uint8_t>(out.size());
    out[3] = static_cast<std::uint8_t>(out.size() >> 8);
    return out;
}

// Widens each ASCII character to UTF-16LE behind a two-byte header. "Acme" gives length 2 + 2 * 4
// = 10. The length is a single byte, which limits the input to 126 characters.
std::vector<std::uint8_t> string_descriptor(std::string_view ascii) {
    std::vector<std::uint8_t> out{static_cast<std::uint8_t>(2 + 2 * ascii.size()), 3};
    for (char c : ascii) {
        out.push_back(static_cast<std::uint8_t>(c));
        out.push_back(0);
    }
    return out;
}

// A 5-byte header with total length 12, followed by one capability of 7 bytes.
const std::vector<std::uint8_t> kBos{5, 0x0f, 12, 0, 1, 7, 0x10, 2, 6, 0, 0, 0};

// The registry side of the test device: what the fallback descriptor is built from.
constexpr std::string_view kDeviceProps = R"({"idVendor": 4660, "idProduct": 22136, "bcdUSB": 512,
    "bMaxPacketSize0": 64, "iManufacturer": 1, "iProduct": 2, "bNumConfigurations": 1, "locationID": 1048576})";

// Joins a fixture registry with one USB device, its entry and an access that answers from the
// fixture. Tests pass only the usb block; the registry properties stay the same.
struct Device {
    std::shared_ptr<registry::FixtureRegistry> registry;
    registry::EntryPtr entry;
    std::shared_ptr<usb_access::DeviceAccess> access = usb_access::make_fixture_device_access();

    explicit Device(std::string_view usb_json) {
        registry = testing::load_text(
            fmt::format(R"({{"children": [{{"class": "IOUSBHostDevice", "name": "dev", "props": {}, "usb": {}}}]}})",
                        kDeviceProps, usb_json));
        // Stays null if the JSON did not load.
        entry = registry ? registry->find("dev") : nullptr;
    }
    // The overall deadline is 10 s away, so in these tests the per-request limit is what ends a
    // silent request.
    RawDescriptors read(std::chrono::milliseconds per_request = 1000ms) const {
        return read_all(*access, iokit::IoObject(entry),
                        RequestBudget{std::chrono::steady_clock::now() + 10s, per_request});
    }
    std::vector<std::uint8_t> fallback() const { return registry_device_descriptor(iokit::IoObject(entry)); }
    // Counters for opens and requests, used to check what was really sent to the device and not
    // just what came back.
    std::shared_ptr<usb_access::DeviceUsage> usage() const { return registry->usb_fixture(entry)->usage; }
};

// A healthy USB 2.0 device with two strings and one configuration.
std::string usb_block(std::string_view faults = "{}", std::uint16_t bcd = 0x0200, std::string_view extra = "") {
    // String keys are index and language in decimal: 1033 is 0x0409 and 1031 is 0x0407. Only
    // string 1 exists in 0x0407, which the language test relies on. The faults argument is
    // inserted as JSON, so its braces are not doubled.
    return fmt::format(R"({{"device": "{}", "configurations": ["{}"], "bos": "{}",
        "strings": {{"0:0": "04030904", "1:1033": "{}", "2:1033": "{}", "1:1031": "{}"}}, "faults": {} {}}})",
                       hex(device_descriptor(bcd, 1, 2, 0, 1)), hex(configuration(1, 0, {0})), hex(kBos),
                       hex(string_descriptor("Acme")), hex(string_descriptor("Widget")),
                       hex(string_descriptor("AcmeDE")), faults, extra);
}

// For tests that care about which steps failed and in what order, but not about the message text.
std::vector<DescriptorKind> kinds(const RawDescriptors& r) {
    std::vector<DescriptorKind> out;
    for (const auto& n : r.notes) out.push_back(n.kind);
    return out;
}

TEST(ReadAll, HealthyDevice) {
    Device dev(usb_block());
    const auto r = dev.read();
    EXPECT_EQ(r.device, device_descriptor(0x0200, 1, 2, 0, 1));
    EXPECT_EQ(r.configurations, std::vector<std::vector<std::uint8_t>>{configuration(1, 0, {0})});
    EXPECT_FALSE(r.bos);  // USB 2.0: no BOS request
    EXPECT_EQ(r.language_ids, std::vector<std::uint16_t>{0x0409});
    // String 0, the language list, is kept as the first string, followed by indices 1 and 2.
    ASSERT_EQ(r.strings.size(), 3u);
    EXPECT_EQ(r.strings[0].index, 0);
    EXPECT_EQ(r.strings[0].language_id, 0);
    EXPECT_EQ(r.strings[2].data, string_descriptor("Widget"));
    EXPECT_TRUE(r.notes.empty());
    // Equals the device's own answer except for byte 13, where the device sends 01 and the
    // registry has nothing to offer. That makes the comparisons with fallback() in the other tests
    // meaningful.
    EXPECT_EQ(dev.fallback(),
              (std::vector<std::uint8_t>{18, 1, 0, 2, 0, 0, 0, 64, 0x34, 0x12, 0x78, 0x56, 0, 0, 1, 2, 0, 1}));
}

// The BOS fault is present in both faulty runs. With version 0x0200 it leaves no note, which shows
// that the request was never sent; 0x0201 is the lowest version that triggers it.
TEST(ReadAll, BosOnlyAboveUsb20) {
    const auto bos_fails = R"({"requests": [{"descriptor": "bos", "fail": "0xe000404f"}]})";
    EXPECT_TRUE(Device(usb_block(bos_fails, 0x0200)).read().notes.empty());
    const auto r = Device(usb_block(bos_fails, 0x0201)).read();
    EXPECT_EQ(r.notes, (std::vector<DescriptorReadNote>{
                           {DescriptorKind::Bos, "IOKit-Fehler 0xe000404f bei 'DeviceRequest(GET_DESCRIPTOR)'"}}));
    EXPECT_EQ(Device(usb_block("{}", 0x0210)).read().bos, kBos);
}

// Opening can fail at two stages, and each must name its own system call in the note. A failed
// open ends the read after the registry descriptor, so all other parts stay empty.
TEST(ReadAll, OpenFailures) {
    struct Case {
        std::string usb;
        std::string note;
    };
    // The first case gives the code as a signed number: -536870201 is 0xe00002c7 in 32 bits. With
    // no stage named it counts as a failure of the plug-in step.
    const Case cases[] = {
        {usb_block(R"({"open": -536870201})"), "IOKit-Fehler 0xe00002c7 bei 'IOCreatePlugInInterfaceForService'"},
        {usb_block(R"({"open": {"code": "0xe00002c0", "stage": "interface"}})"),
         "IOKit-Fehler 0xe00002c0 bei 'QueryInterface(IOUSBDeviceInterface)'"},
    };
    for (const auto& c : cases) {
        Device dev(c.usb);
        const auto r = dev.read();
        EXPECT_EQ(r.device, dev.fallback());
        EXPECT_EQ(r.notes, (std::vector<DescriptorReadNote>{{DescriptorKind::Device, c.note}}));
        EXPECT_TRUE(r.configurations.empty() && r.strings.empty() && r.language_ids.empty() && !r.bos);
    }
    // No device answers at all for an entry without a usb block.
    auto reg = testing::load_text(R"({"class": "IOUSBHostDevice", "props": {"idVendor": 1}})");
    auto access = usb_access::make_fixture_device_access();
    // Runs with the default budget. A single registry property is enough to get a full-length
    // descriptor of 18 bytes, and the failed open leaves one note.
    const auto r = read_all(*access, iokit::IoObject(reg->root()));
    EXPECT_EQ(r.notes.size(), 1u);
    EXPECT_EQ(r.device.size(), 18u);
}

// Without a full device descriptor the read must go on from the registry's version. Configurations
// and strings are still found, because that version supplies the count and the string indices.
TEST(ReadAll, DeviceDescriptorFailsOrIsShort) {
    {
        Device dev(usb_block(R"({"requests": [{"descriptor": "device", "fail": "0xe0004051"}]})"));
        const auto r = dev.read();
        EXPECT_EQ(r.device, dev.fallback());
        EXPECT_EQ(r.notes, (std::vector<DescriptorReadNote>{
                               {DescriptorKind::Device,
                                "IOKit-Fehler 0xe0004051 bei 'DeviceRequest(GET_DESCRIPTOR)'; gezeigt wird der Stand "
                                "der Enumeration"}}));
        EXPECT_EQ(r.configurations.size(), 1u);  // from the registry's bNumConfigurations
        EXPECT_EQ(r.strings.size(), 3u);
    }
    {
        // Switches messages to English for this block only; the other expected texts in these
        // tests are German.
        testing::LanguageScope en(kalvera_i18n::UiLanguage::English);
        Device dev(usb_block(R"({"requests": [{"descriptor": 1, "short": 8}]})"));
        const auto r = dev.read();
        EXPECT_EQ(r.device, dev.fallback());
        EXPECT_EQ(r.notes, (std::vector<DescriptorReadNote>{
                               {DescriptorKind::Device,
                                "Device returned 8 instead of 18 bytes; showing the state from enumeration"}}));
        EXPECT_EQ(r.configurations.size(), 1u);
    }
}

TEST(ReadAll, BosHeaderFaults) {
    // Runs a device that has no configurations and no string indices and a good language list, so
    // the BOS step is the only one that can leave a note. Any other number of notes returns an
    // empty one, which fails the comparison.
    const auto note_of = [](std::string_view faults, std::string_view bos) {
        Device dev(fmt::format(R"({{"device": "{}", "bos": "{}", "strings": {{"0:0": "04030904"}}, "faults": {}}})",
                               hex(device_descriptor(0x0320, 0, 0, 0, 0)), bos, faults));
        const auto r = dev.read();
        EXPECT_FALSE(r.bos);
        return r.notes.size() == 1 ? r.notes[0] : DescriptorReadNote{};
    };
    const DescriptorReadNote unusable{
        DescriptorKind::Bos,
        "Ungültiges Argument für 'DeviceRequest(GET_DESCRIPTOR)': BOS-Kopf ohne brauchbare Gesamtlänge"};
    // Three bytes end before the total length is complete, so the header is refused without a
    // second request.
    EXPECT_EQ(note_of(R"({"requests": [{"descriptor": "bos", "short": 3}]})", hex(kBos)), unusable);
    EXPECT_EQ(note_of("{}", "050f050000"), unusable);  // wTotalLength 5 < 6
    // The body request fails after a good header.
    Device dev(fmt::format(R"({{"device": "{}", "bos": "{}", "faults": {{"requests": [
        {{"descriptor": "bos", "short": 5}}]}}}})",
                           hex(device_descriptor(0x0320, 0, 0, 0, 0)), hex(kBos)));
    // The fault cuts both answers to 5 bytes. That is still a complete header announcing 12, so
    // the second request is made, and its shortened answer is kept as it came.
    const auto r = dev.read();
    EXPECT_EQ(r.bos, (std::vector<std::uint8_t>(kBos.begin(), kBos.begin() + 5)));  // the body came back short
}

TEST(ReadAll, LanguageListFailsOrNamesAnotherLanguage) {
    {
        // Losing the language list must not lose the strings: they are still requested, in the
        // fallback language 0x0409.
        Device dev(usb_block(R"({"requests": [{"descriptor": "string", "index": 0, "fail": "0xe000404f"}]})"));
        const auto r = dev.read();
        EXPECT_EQ(kinds(r), std::vector<DescriptorKind>{DescriptorKind::String});
        EXPECT_EQ(r.notes[0].message, "LANGIDs: IOKit-Fehler 0xe000404f bei 'DeviceRequest(GET_DESCRIPTOR)'");
        ASSERT_EQ(r.strings.size(), 2u);  // no string 0; 1 and 2 in 0x0409
        EXPECT_EQ(r.strings[0].language_id, 0x0409);
        EXPECT_TRUE(r.language_ids.empty());
    }
    {
        // Puts a list with 0x0407 first in place of the single-language one. Both calls build the
        // same text, so the position found in one is valid in the other. The length byte is 6, so
        // the two trailing zero bytes are not read as a third language.
        Device dev(usb_block("{}", 0x0200).replace(usb_block().find("04030904"), 8, "0603070409040000"));
        const auto r = dev.read();
        EXPECT_EQ(r.language_ids, (std::vector<std::uint16_t>{0x0407, 0x0409}));
        EXPECT_EQ(r.strings[1].language_id, 0x0407);
        // Proves that the first listed language was really requested, since the two versions of
        // string 1 differ.
        EXPECT_EQ(r.strings[1].data, string_descriptor("AcmeDE"));
        EXPECT_EQ(kinds(r), std::vector<DescriptorKind>{DescriptorKind::String});  // no "2:1031" string
        EXPECT_EQ(r.notes[0].message, "String-Index 2: IOKit-Fehler 0xe000404f bei 'DeviceRequest(GET_DESCRIPTOR)'");
    }
}

TEST(ReadAll, StringIndicesAreDistinctAndAtMost32) {
    // iManufacturer = iProduct = 1; the configuration names 3 and its interfaces 4 … 41.
    std::vector<std::uint8_t> interfaces;
    // Indices 4 to 41 are 38 values; with 1 and 3 that makes 40 distinct ones, of which 32 may be
    // requested. The configuration is 9 + 39 * 9 = 360 bytes long, so its length also needs the
    // high byte.
    for (std::uint8_t i = 4; i <= 41; ++i) interfaces.push_back(i);
    interfaces.push_back(3);  // a repeat
    Device dev(fmt::format(R"({{"device": "{}", "configurations": ["{}"], "strings": {{"0:0": "04030904"}}}})",
                           hex(device_descriptor(0x0200, 1, 1, 0, 1)), hex(configuration(1, 3, interfaces))));
    const auto r = dev.read();
    // String 0 plus 32 requests, which all stall and become notes: 1, 3, 4, …, 33.
    EXPECT_EQ(r.strings.size(), 1u);
    ASSERT_EQ(r.notes.size(), 32u);
    EXPECT_TRUE(r.notes.front().message.starts_with("String-Index 1: "));
    EXPECT_TRUE(r.notes[1].message.starts_with("String-Index 3: "));
    EXPECT_TRUE(r.notes.back().message.starts_with("String-Index 33: "));
    // Counts control requests only. The configuration comes from the system's copy and adds
    // nothing to the count.
    EXPECT_EQ(dev.usage()->requests.load(), 1u + 1u + 32u);  // device, string 0, strings
}

// The device claims four configurations and each index meets a different case: a total longer than
// the copy, a failing read, a total of 8, and an index for which there is no copy. One failure
// must not stop the ones after it.
TEST(ReadAll, ConfigurationCopies) {
    auto big = configuration(1, 0, {0});
    big[2] = 0x40;  // wTotalLength 64, but only 18 bytes are there
    const std::string usb = fmt::format(R"({{"device": "{}", "configurations": ["{}", "{}", "0902080001"],
        "strings": {{"0:0": "04030904"}}, "faults": {{"configurations": {{"1": "0xe00002bc"}}}}}})",
                                        hex(device_descriptor(0x0200, 0, 0, 0, 4)), hex(big), hex(big));
    Device dev(usb);
    const auto r = dev.read();
    ASSERT_EQ(r.configurations.size(), 1u);
    EXPECT_EQ(r.configurations[0], big);  // never read past the bytes present
    EXPECT_EQ(r.notes, (std::vector<DescriptorReadNote>{
                           {DescriptorKind::Configuration,
                            "Konfiguration 1: IOKit-Fehler 0xe00002bc bei 'GetConfigurationDescriptorPtr'"},
                           {DescriptorKind::Configuration,
                            "Konfiguration 2: Ungültiges Argument für 'GetConfigurationDescriptorPtr': wTotalLength 8 "
                            "ist kürzer als der Kopf"},
                           {DescriptorKind::Configuration,
                            "Konfiguration 3: IOKit-Fehler 0xe00002c2 bei 'GetConfigurationDescriptorPtr'"}}));
    // The copy with the exaggerated length still serves here, since bytes 7 and 8 are present:
    // 0x80 and 50.
    EXPECT_EQ(configuration_power(*dev.access, iokit::IoObject(dev.entry)),
              (std::pair<std::uint8_t, std::uint8_t>{0x80, 50}));
}

// A request that never answers costs its own 50 ms and one note, and the strings before it are
// kept. The 2 s limit is loose on purpose for slow machines and still far below the 10 s deadline.
TEST(ReadAll, NeverAnsweringRequestsEndAtTheirOwnTimeOut) {
    Device dev(usb_block(R"({"requests": [{"descriptor": "string", "index": 2, "hang": true}]})"));
    const auto start = std::chrono::steady_clock::now();
    const auto r = dev.read(50ms);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_EQ(
        r.notes,
        (std::vector<DescriptorReadNote>{
            {DescriptorKind::String, "String-Index 2: IOKit-Fehler 0xe0004051 bei 'DeviceRequest(GET_DESCRIPTOR)'"}}));
    EXPECT_EQ(r.strings.size(), 2u);

    // Past the read's deadline requests are not sent at all.
    const auto late = read_all(*dev.access, iokit::IoObject(dev.entry),
                               RequestBudget{std::chrono::steady_clock::now() - 1ms, 1000ms});
    EXPECT_EQ(late.device, dev.fallback());
    // Each step that needs a request leaves its note. The configuration leaves none, as it is read
    // without a request and so is not subject to the deadline.
    EXPECT_EQ(late.notes.size(), 4u);  // device, LANGIDs, strings 1 and 2
}

// A fault entry that names no descriptor applies to all requests, so this device opens but never
// answers.
constexpr std::string_view kSilent = R"({"requests": [{"hang": true}]})";

// Three simultaneous callers must share one read, and a device that never answers must still give
// them a result made of notes, not an error.
TEST(DescriptorReaderTest, OneReadPerDeviceAndEveryRequestBounded) {
    Device dev(usb_block(kSilent));
    // Requests long enough that all three callers arrive while the first read
    // runs, even on a loaded machine; they start together.
    DescriptorReader reader(dev.access, ReadLimits{3000ms, 500ms, 300ms});
    // Sized before the threads start, because each thread writes through a reference to its own
    // element.
    std::vector<std::expected<RawDescriptors, MacError>> results(3);
    std::latch ready(static_cast<std::ptrdiff_t>(results.size()));
    std::vector<std::thread> callers;
    callers.reserve(results.size());
    for (auto& r : results)
        callers.emplace_back([&] {
            // Holds each caller until all three are here, so that they reach the reader at nearly
            // the same time.
            ready.arrive_and_wait();
            r = reader.read_descriptors(iokit::IoObject(dev.entry));
        });
    for (auto& c : callers) c.join();
    for (const auto& r : results) {
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_EQ(*r, *results[0]);
    }
    // Device descriptor, LANGIDs, strings 1 and 2: each timed out on its own.
    EXPECT_EQ(results[0]->notes.size(), 4u);
    EXPECT_EQ(results[0]->device, dev.fallback());
    // One open for three results shows that two callers joined the running read. The next line
    // shows that requests go out one at a time.
    EXPECT_EQ(dev.usage()->opens.load(), 1u);
    EXPECT_EQ(dev.usage()->most_requests_running.load(), 1);

    // Once finished, the next read is a new one.
    EXPECT_TRUE(reader.read_descriptors(iokit::IoObject(dev.entry)));
    // The finished flight was removed from the table, so the later call had to open the device
    // again.
    EXPECT_EQ(dev.usage()->opens.load(), 2u);
}

// A device access whose requests ignore their time-out (a misbehaving driver):
// each one hangs until the test lets it go.
class StuckAccess final : public usb_access::DeviceAccess {
public:
    // Rises when an opened device is destroyed, which marks the end of the read that used it.
    std::atomic<int> finished{0};
    std::promise<void> release;
    // Must be declared after release, since members are initialised in that order. A shared future
    // lets any number of requests wait on the same signal.
    std::shared_future<void> released = release.get_future().share();

    std::expected<std::unique_ptr<usb_access::Device>, usb_access::OpenFailure> open(
        const registry::EntryPtr&) override {
        class Stuck final : public usb_access::Device {
        public:
            // Refers to the counter of the access object, which therefore has to outlive the
            // device. The reading thread ensures this by holding its own shared pointer to the
            // access.
            Stuck(std::atomic<int>& f, std::shared_future<void> r) : finished_(f), released_(std::move(r)) {}
            ~Stuck() override { ++finished_; }
            std::expected<std::size_t, usb_access::ReturnCode> device_request(const usb_access::ControlRequest&,
                                                                              std::span<std::uint8_t>,
                                                                              std::chrono::milliseconds) override {
                // Ignores the time-out it is given. After the release this returns at once, so
                // later requests of the same read do not block again.
                released_.wait();
                return std::unexpected(registry::kUsbTransactionTimeout);
            }
            std::expected<std::span<const std::uint8_t>, usb_access::ReturnCode> configuration_descriptor(
                std::uint8_t) override {
                return std::unexpected(registry::kReturnError);
            }

        private:
            std::atomic<int>& finished_;
            std::shared_future<void> released_;
        };
        return std::make_unique<Stuck>(finished, released);
    }
};

// The caller's own wait must hold even when the access breaks its promise to time out. Here the
// wait is 200 ms, and the error reports that number.
TEST(DescriptorReaderTest, CallerStopsWaitingAtTheBound) {
    auto reg = testing::load_text(R"({"class": "IOUSBHostDevice"})");
    auto access = std::make_shared<StuckAccess>();
    DescriptorReader reader(access, ReadLimits{200ms, 1000ms, 0ms});
    auto r = reader.read_descriptors(iokit::IoObject(reg->root()));
    EXPECT_EQ(r.error(), MacError::timeout("read_descriptors", 200));
    // Still zero, so the read was inside its first request when the caller returned.
    EXPECT_EQ(access->finished.load(), 0) << "the caller waited for the hanging device";
    // The late read ends on its own once the device answers.
    access->release.set_value();
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // The thread is detached and cannot be joined, so the test polls the counter, for at most 10
    // s. The sleep keeps it from spinning.
    while (access->finished.load() == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_GT(access->finished.load(), 0) << "the late read did not end";
}

// With the default limits, a fully silent device must use up its requests before the caller's wait
// ends. Otherwise the caller would get a plain time-out error and lose the registry descriptor and
// the notes.
TEST(DescriptorReaderTest, SilentDeviceWithTheRealLimits) {
    Device dev(usb_block(kSilent));
    DescriptorReader reader(dev.access);
    const auto start = std::chrono::steady_clock::now();
    auto r = reader.read_descriptors(iokit::IoObject(dev.entry));
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(r) << r.error().message();  // the notes arrive inside the 4 s bound
    EXPECT_LT(took, 4000ms);
    // The fallback descriptor from the registry says USB 2.0: no BOS request.
    EXPECT_EQ(kinds(*r), (std::vector<DescriptorKind>{DescriptorKind::Device, DescriptorKind::String,
                                                      DescriptorKind::String, DescriptorKind::String}));
}

}  // namespace descriptor_read_test_cases
}  // namespace
}  // namespace kalvera_macos::usb_device
