// The fixture registry: the document format, its error messages, class
// conformance, the emulated buffer limits, matching, and run-time changes.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "kalvera_macos/registry/conformance.hpp"
#include "kalvera_macos/registry/fixture_registry.hpp"
#include "test_support.hpp"

namespace kalvera_macos::registry {
namespace {
namespace registry_fixture_test_cases {

using testing::load_text;

// Reads the buffer as a C string, so the name ends at its first NUL; the zeroed buffer gives an
// empty name if the call writes nothing. The entry must not be null.
std::string name_of(const EntryPtr& e) {
    NameBuffer b{};
    e->get_name(b);
    return b.data();
}

// Keeps the iterator's order and any duplicates, so comparisons check those too. Both results are
// dereferenced unchecked: call it while no failure switch is set for the class.
std::vector<std::string> names(Registry& reg, std::string_view cls) {
    auto m = reg.service_matching(cls);
    auto it = reg.get_matching_services(*m);
    std::vector<std::string> out;
    while (auto e = (*it)->next()) out.push_back(name_of(e));
    return out;
}

// A bare document is the root entry itself; the wrapped form puts it under root, beside tables
// such as classes. Both searches use the base class, so XHC1 is found through the built-in class
// table and c through the document's own MyCtl entry.
TEST(FixtureDocument, BothFormsLoadAndCommentsAreIgnored) {
    auto bare = load_text(R"({"class": "IOService", "name": "root", "_why": "comment",
                              "children": [{"class": "AppleUSBXHCIPCI", "name": "XHC1"}]})");
    ASSERT_TRUE(bare);
    EXPECT_EQ(names(*bare, "AppleUSBHostController"), std::vector<std::string>{"XHC1"});

    auto wrapped = load_text(R"({"_note": "n", "classes": {"MyCtl": "AppleUSBXHCI"},
                                 "root": {"children": [{"class": "MyCtl", "name": "c", "props": {"_c": 1}}]}})");
    ASSERT_TRUE(wrapped);
    EXPECT_EQ(names(*wrapped, "AppleUSBHostController"), std::vector<std::string>{"c"});
    // The underscore rule reaches into property maps too: _c is dropped, not stored.
    EXPECT_EQ(wrapped->find("c")->properties()->size(), 0u);
}

// A map with one tag key names types that plain JSON cannot express, such as bytes, sets or NaN. A
// map is therefore read as a tag, and a real dictionary needs the dict tag around it.
TEST(FixtureDocument, PropertyValueForms) {
    auto reg = load_text(R"({"props": {
        "b": true, "i": -3, "big": 18446744073709551615, "r": 2.5, "s": "text", "a": [1, "x"],
        "d": {"data": "0a 1B:ff"}, "nan": {"real": "nan"}, "hex": {"int": "0x14100000"},
        "neg": {"int": "-0x10"}, "str": {"string": "t"}, "bo": {"bool": false},
        "dict": {"dict": {"k": 1}}, "set": {"set": [1, 2]}, "date": {"date": "2024-01-01"},
        "other": {"other": {"x": 1}}, "nul": null}})");
    ASSERT_TRUE(reg);
    const auto props = reg->root()->properties();
    // For numeric keys only: get_if gives null for another type, and the result is dereferenced at
    // once. The returned variant keeps the stored kind, so std::get throws if the number was kept
    // as another one.
    const auto num = [&](const char* k) { return std::get_if<CfNumber>(&props->at(k).storage())->value; };
    EXPECT_EQ(props->at("b"), CfValue::boolean(true));
    EXPECT_EQ(std::get<std::int64_t>(num("i")), -3);
    // This is 2^64 - 1, beyond a signed 64-bit integer, so it has to be kept as unsigned.
    EXPECT_EQ(std::get<std::uint64_t>(num("big")), 18446744073709551615ULL);
    EXPECT_EQ(std::get<double>(num("r")), 2.5);
    // NaN is not equal to itself, so EXPECT_EQ could not check this one.
    EXPECT_TRUE(std::isnan(std::get<double>(num("nan"))));
    EXPECT_EQ(std::get<std::int64_t>(num("hex")), 0x14100000);
    EXPECT_EQ(std::get<std::int64_t>(num("neg")), -16);
    // Spaces and colons between the digits are skipped and either letter case is accepted, which
    // leaves three bytes.
    EXPECT_EQ(props->at("d"), CfValue::data({0x0a, 0x1b, 0xff}));
    EXPECT_EQ(props->at("str"), CfValue::string("t"));
    EXPECT_EQ(props->at("bo"), CfValue::boolean(false));
    EXPECT_TRUE(props->at("a").get_if<CfArray>());
    EXPECT_EQ(props->at("set").get_if<CfSet>()->items.size(), 2u);
    EXPECT_EQ(props->at("dict").get_if<CfDictionary>()->entries.size(), 1u);
    EXPECT_TRUE(props->at("date").get_if<CfDate>());
    EXPECT_TRUE(props->at("other").get_if<CfOther>());
    EXPECT_TRUE(props->at("nul").get_if<CfOther>());
}

// Messages are compared in full: the problem, then mostly its place as a JSON Pointer. The Pointer
// escapes a slash inside a key, so a/b appears as a~1b. The presence of classes selects the
// wrapped form, which is why root is then required. A duplicate key is reported ahead of an
// unknown field and without a place.
TEST(FixtureDocument, ErrorsNameTheProblemAndItsPlace) {
    struct Case {
        const char* json;
        const char* message;
    };
    const Case cases[] = {
        {R"({"colour": 1})", "unknown field `colour` at the top level"},
        {R"({"root": {"children": [{"clas": "X"}]}})", "unknown field `clas` at /root/children/0"},
        {R"({"class": 3})", "invalid type: integer `3`, expected a string at /class"},
        {R"({"classes": {}})", "missing field `root` at the top level"},
        {R"({"props": {"x": {"data": "0g"}}})", "invalid value: string \"0g\", expected hex digits at /props/x/data"},
        {R"({"props": {"x": {"data": "abc"}}})",
         "invalid value: string \"abc\", expected an even number of hex digits at /props/x/data"},
        {R"({"props": {"x": {"number": 1}}})",
         "unknown variant `number`, expected one of `data`, `real`, `int`, `string`, `bool`, `dict`, `array`, `set`, "
         "`date`, `other` at /props/x"},
        {R"({"props": {"x": {"int": 1, "real": 2}}})",
         "invalid value: map with several keys, expected a map with one of `data`, `real`, `int`, `string`, `bool`, "
         "`dict`, `array`, `set`, `date`, `other` at /props/x"},
        {R"({"props": {"a/b": {"int": "zz"}}})",
         "invalid value: string \"zz\", expected an integer at /props/a~1b/int"},
        {R"({"props": 5})", "invalid type: integer `5`, expected a map or null at /props"},
        {R"({"children": {}})", "invalid type: map, expected a sequence of entries at /children"},
        {R"({"classes": {"A": "B", "B": "A"}, "root": {}})",
         "invalid value: class `A`, expected a class table without cycles at /classes"},
        {R"({"usb": {"faults": {"requests": [{"fail": 1, "hang": true}]}}})",
         "invalid value: a fault, expected exactly one of `fail`, `short` and `hang` at /usb/faults/requests/0"},
        {R"({"usb": {"strings": {"1": "00"}}})",
         "invalid value: key `1`, expected a key `index:language` at /usb/strings/1"},
        {R"({"usb": {"faults": {"open": {"code": 1, "stage": "later"}}}})",
         "unknown variant `later`, expected `plugIn` or `interface` at /usb/faults/open/stage"},
        {R"({"a": 1, "a": 2})", "duplicate field `a`"},
    };
    for (const auto& c : cases) {
        auto reg = FixtureRegistry::load(c.json, "doc.json");
        // Ends the test at the first document that loads, as error() below needs a failed result.
        ASSERT_FALSE(reg) << c.json;
        EXPECT_EQ(reg.error().message, c.message) << c.json;
        EXPECT_EQ(reg.error().fixture, "doc.json");
    }
    auto broken = FixtureRegistry::load(R"({"class": 3})", "doc.json");
    EXPECT_EQ(broken.error().text(kalvera_i18n::UiLanguage::English),
              "Fixture 'doc.json' is invalid: invalid type: integer `3`, expected a string at /class");
    // The sentence around the message is translated; the message itself stays in English.
    EXPECT_EQ(broken.error().text(kalvera_i18n::UiLanguage::German),
              "Fixture 'doc.json' ist ungültig: invalid type: integer `3`, expected a string at /class");
    EXPECT_EQ(to_platform_error(broken.error()).text(kalvera_i18n::UiLanguage::English),
              broken.error().text(kalvera_i18n::UiLanguage::English));
    const auto missing = FixtureRegistry::load_file("/nonexistent/none.json");
    EXPECT_EQ(missing.error().message, "the file cannot be read");
    // A file that cannot be read has its own sentence, which names just the last part of the path.
    EXPECT_EQ(missing.error().text(kalvera_i18n::UiLanguage::German), "Die Fixture-Datei 'none.json' gibt es nicht.");
    EXPECT_EQ(missing.error().text(kalvera_i18n::UiLanguage::English), "The fixture file 'none.json' does not exist.");
}

// A property "x" whose value nests `levels` containers of one form, with the
// place of the value at a given level.
struct Nesting {
    const char* form;
    std::string open, close, step;
    // Wraps the number 1 in the given count of containers: two levels of the plain array form give
    // {"props": {"x": [[1]]}}.
    std::string document(int levels) const {
        std::string text = R"({"props": {"x": )";
        for (int i = 0; i < levels; ++i) text += open;
        text += "1";
        for (int i = 0; i < levels; ++i) text += close;
        return text + "}}";
    }
    // Appends one step per level, so level 2 of the set form is /props/x/set/0/set/0.
    std::string place(int level) const {
        std::string out = "/props/x";
        for (int i = 0; i < level; ++i) out += step;
        return out;
    }
};

TEST(FixtureDocument, DeeplyNestedValuesAreRefusedWithTheirPlace) {
    const Nesting forms[] = {
        {"array", "[", "]", "/0"},
        {"set", R"({"set": [)", "]}", "/set/0"},
        {"tagged array", R"({"array": [)", "]}", "/array/0"},
        {"dict", R"({"dict": {"k": )", "}}", "/dict/k"},
    };
    for (const Nesting& form : forms) {
        // 256 levels are still accepted and 257 are the first refused. The streamed text is
        // evaluated on failure alone, so error() is not called on a loaded document.
        auto deepest = FixtureRegistry::load(form.document(256), "doc.json");
        EXPECT_TRUE(deepest.has_value()) << form.form << ": " << deepest.error().message;
        // The expected place has 257 steps in each case: it follows from the limit, not from the
        // document's depth.
        for (int levels : {257, 10'000, 30'000}) {
            auto reg = FixtureRegistry::load(form.document(levels), "doc.json");
            ASSERT_FALSE(reg.has_value()) << form.form << " " << levels;
            EXPECT_EQ(reg.error().message, "values nested deeper than 256 levels at " + form.place(257))
                << form.form << " " << levels;
        }
    }
    // Values kept as their text are measured the same way.
    for (const char* tag : {"other", "date"}) {
        // The place ends at the tag, with no array steps after it, although the brackets inside
        // are what exceeds the limit.
        const std::string opaque = std::string(R"({"props": {"x": {")") + tag + R"(": )" + std::string(30'000, '[') +
                                   std::string(30'000, ']') + "}}}";
        auto reg = FixtureRegistry::load(opaque, "doc.json");
        ASSERT_FALSE(reg.has_value()) << tag;
        EXPECT_EQ(reg.error().message, std::string("values nested deeper than 256 levels at /props/x/") + tag);
    }
}

// The document brings no class table, so these matches rest on the built-in one: AppleUSBVHCIBCE
// has to lead to both AppleUSBVHCI and AppleUSBHostController, and AppleUSBVHCIPort to
// AppleUSBHostPort. Without those links, searches for the base classes would pass over the virtual
// controller.
TEST(ClassConformance, RecordingsOfMacsWithAT2ChipKeepTheirVirtualHostController) {
    auto reg = load_text(R"({"root": {"children": [
        {"class": "AppleUSBVHCIBCE", "name": "VHC128", "children": [
            {"class": "AppleUSBVHCIPort", "name": "VHC128@1", "children": [
                {"class": "IOUSBHostDevice", "name": "Apple T2 Controller"}]}]}]}})");
    ASSERT_TRUE(reg);
    EXPECT_EQ(names(*reg, "AppleUSBHostController"), std::vector<std::string>{"VHC128"});
    EXPECT_EQ(names(*reg, "AppleUSBVHCI"), std::vector<std::string>{"VHC128"});
    EXPECT_EQ(names(*reg, "AppleUSBHostPort"), std::vector<std::string>{"VHC128@1"});
    EXPECT_TRUE(reg->find("VHC128")->conforms_to("IOService"));
}

// Three sources of conformance meet here: ctl, p1, hub and xp rely on built-in names, vp goes
// through the document's table into a built-in class, and dev gets its base from its own
// superclasses list.
TEST(ClassConformance, BuiltInTableDocumentTableAndSuperclasses) {
    auto reg = load_text(R"({"classes": {"VendorPort": "AppleUSB30HubPort"}, "root": {"children": [
        {"class": "AppleUSBXHCITGL", "name": "ctl"},
        {"class": "AppleUSB20XHCITypeCPort", "name": "p1"},
        {"class": "AppleUSB20InternalHub", "name": "hub"},
        {"class": "VendorPort", "name": "vp"},
        {"class": "Odd", "superclasses": ["IOUSBHostDevice"], "name": "dev"},
        {"class": "AppleUSBXHCIPort", "name": "xp"},
        {"class": "", "name": "nothing"}]}})");
    ASSERT_TRUE(reg);
    EXPECT_EQ(names(*reg, "AppleUSBHostController"), std::vector<std::string>{"ctl"});
    EXPECT_EQ(names(*reg, "AppleUSBHostPort"), (std::vector<std::string>{"p1", "vp", "xp"}));
    EXPECT_EQ(names(*reg, "AppleUSBHub"), std::vector<std::string>{"hub"});
    EXPECT_EQ(names(*reg, "IOUSBHostDevice"), std::vector<std::string>{"dev"});
    EXPECT_TRUE(reg->find("ctl")->conforms_to("IOService"));
    // An empty class name has no lineage, so not even IOService matches.
    EXPECT_FALSE(reg->find("nothing")->conforms_to("IOService"));
    EXPECT_FALSE(reg->find("p1")->conforms_to("AppleUSBHub"));
}

// A document's class table may hold long chains of classes. Checking it for
// loops once walked every class's whole chain again with a linear search
// (cubic in the chain's length: a 14 KB document took seconds, this one hours).
TEST(ClassConformance, LongClassChainsAreCheckedAndWalkedToTheirEnd) {
    constexpr int kLength = 20000;
    // Five digits with leading zeros make the map's string order equal the numeric order, so
    // name(0) is the first class by name.
    const auto name = [](int i) { return fmt::format("C{:05}", i); };
    std::map<std::string, std::string, std::less<>> chain;
    for (int i = 0; i + 1 < kLength; ++i) chain.emplace(name(i), name(i + 1));
    chain.emplace(name(kLength - 1), "IOService");

    const ClassTable table(chain);
    EXPECT_EQ(table.find_cycle(), std::nullopt);
    const auto lineage = table.lineage(name(0));
    ASSERT_EQ(lineage.size(), kLength + 3u);  // the chain, IOService, IORegistryEntry, OSObject
    EXPECT_EQ(lineage[kLength - 1], name(kLength - 1));
    EXPECT_EQ(lineage.back(), "OSObject");

    // The last class points back into the middle: every class of the chain
    // runs into that loop, and the first by name is reported.
    chain[name(kLength - 1)] = name(kLength / 2);
    const ClassTable looped(chain);
    // C00000 is outside the loop, which runs from C10000 to C19999: a class that merely leads into
    // a loop is reported too.
    EXPECT_EQ(looped.find_cycle(), name(0));
    EXPECT_EQ(looped.lineage(name(0)).size(), static_cast<std::size_t>(kLength));  // stops at the repeated class
    // From C19999 the walk goes to C10000 and on to C19998, 10000 classes in all, before it meets
    // C19999 again.
    EXPECT_EQ(looped.lineage(name(kLength - 1)).size(), static_cast<std::size_t>(kLength / 2));  // the loop itself

    // A loop of builtin names redefined by the document is found too, and so
    // is a class that only leads into a loop.
    const ClassTable builtin_loop({{"IOService", "AppleUSBHub"}, {"Vendor", "AppleUSB20Hub"}});
    // AppleUSBHub also lies on this loop and sorts before IOService, yet IOService is named: the
    // report picks from the classes the document defines.
    EXPECT_EQ(builtin_loop.find_cycle(), "IOService");
    const ClassTable into_loop({{"A", "X"}, {"X", "Y"}, {"Y", "X"}});
    EXPECT_EQ(into_loop.find_cycle(), "A");
}

// An entry's superclasses bring their whole chains along, each class once.
TEST(ClassConformance, SuperclassesWithLongChainsMergeIntoTheLineage) {
    constexpr int kLength = 3000;
    std::string classes;
    for (int i = 0; i + 1 < kLength; ++i) classes += fmt::format(R"("C{}": "C{}", )", i, i + 1);
    // Added apart from the loop because the last link must not have a trailing comma, which JSON
    // forbids.
    classes += fmt::format(R"("C{}": "IOUSBHostDevice")", kLength - 1);
    // C1, C0 and C1500 are already on the entry's own chain; IOMedia is the one superclass that
    // brings in something new. Doubled braces are fmt's escape for single ones.
    auto reg = load_text(fmt::format(R"({{"classes": {{{}}}, "root": {{"children": [
        {{"class": "C0", "superclasses": ["C1", "IOMedia", "C0", "C{}"], "name": "dev"}}]}}}})",
                                     classes, kLength / 2));
    ASSERT_TRUE(reg);
    const auto dev = reg->find("dev");
    for (const char* cls : {"C0", "C1499", "C2999", "IOUSBHostDevice", "IOMedia", "IOService", "OSObject"})
        EXPECT_TRUE(dev->conforms_to(cls)) << cls;
    EXPECT_FALSE(dev->conforms_to("C3000"));
    EXPECT_EQ(names(*reg, "IOService"), std::vector<std::string>{"dev"});
    EXPECT_EQ(names(*reg, "IOMedia"), std::vector<std::string>{"dev"});
}

TEST(FixtureEntries, NamesAreCutLikeAFixedBufferAndLongPathsAreUnreadable) {
    // Longer than a name buffer: 127 characters and the closing NUL are what fits, and the rest is
    // cut without an error.
    const std::string long_name(200, 'n');
    // The prefix has 11 characters, so this path has 511 and fits a 512-byte buffer with its NUL.
    // With one character more, get_path fails and does not cut.
    const std::string path511 = "IOService:/" + std::string(500, 'p');
    const std::string path512 = path511 + "q";
    auto reg = load_text(fmt::format(R"({{"class": "{}", "name": "ab\u0000cd", "children": [
        {{"name": "ok", "path": "{}"}}, {{"name": "long", "path": "{}"}}]}})",
                                     long_name, path511, path512));
    ASSERT_TRUE(reg);
    NameBuffer b{};
    ASSERT_TRUE(reg->root()->get_class(b));
    EXPECT_EQ(std::string(b.data()), std::string(127, 'n'));
    ASSERT_TRUE(reg->root()->get_name(b));
    EXPECT_EQ(std::string(b.data()), "ab");
    PathBuffer p{};
    EXPECT_TRUE(reg->find("ok")->get_path(p));
    EXPECT_EQ(std::string(p.data()), path511);
    EXPECT_FALSE(reg->find("long")->get_path(p));
    EXPECT_FALSE(reg->root()->get_path(p));  // no path given
}

TEST(FixtureEntries, MatchingIsPreOrderAndBsdNamesAreFound) {
    auto reg = load_text(R"({"class": "IOUSBHostDevice", "name": "a", "children": [
        {"class": "IOUSBHostDevice", "name": "b", "children": [{"class": "IOUSBHostDevice", "name": "c"}]},
        {"class": "IOMedia", "name": "disk", "props": {"BSD Name": "disk4"}},
        {"class": "IOUSBHostDevice", "name": "d"}]})");
    ASSERT_TRUE(reg);
    // An entry comes before its children, and they come before its next sibling, so c, nested in
    // b, precedes d.
    EXPECT_EQ(names(*reg, "IOUSBHostDevice"), (std::vector<std::string>{"a", "b", "c", "d"}));
    // Looks at the BSD Name property, not at the entry's name: disk4 finds the entry called disk.
    auto m = reg->bsd_name_matching("disk4");
    auto it = reg->get_matching_services(*m);
    EXPECT_EQ(name_of((*it)->next()), "disk");
    EXPECT_EQ((*it)->next(), nullptr);
}

TEST(FixtureEntries, FailureSwitches) {
    auto reg = load_text(R"({"class": "AppleUSBXHCI", "name": "c"})");
    reg->fail_matching_description("AppleUSBHostController");
    EXPECT_FALSE(reg->service_matching("AppleUSBHostController"));
    // Fails at a later step than the switch above: the description can still be built, and the
    // search with it returns the given code.
    reg->fail_matching("IOUSBHostDevice", kReturnNotResponding);
    auto m = reg->service_matching("IOUSBHostDevice");
    ASSERT_TRUE(m);
    EXPECT_EQ(reg->get_matching_services(*m).error(), kReturnNotResponding);
    reg->fail_notification_port(true);
    EXPECT_EQ(reg->create_notification_port(), nullptr);
    reg->clear_failures();
    EXPECT_TRUE(reg->service_matching("AppleUSBHostController"));
    EXPECT_NE(reg->create_notification_port(), nullptr);
}

TEST(FixtureEntries, RemovedEntriesLeaveThePlane) {
    auto reg = load_text(R"({"name": "root", "children": [{"name": "port", "path": "IOService:/port",
        "children": [{"class": "IOUSBHostDevice", "name": "dev"}]}]})");
    // Both are fetched before the removal, as find no longer reaches dev afterwards.
    auto port = reg->find("port");
    auto dev = reg->find("dev");
    ASSERT_TRUE(reg->remove_subtree(port));
    EXPECT_FALSE(reg->remove_subtree(port));
    EXPECT_FALSE(reg->remove_subtree(reg->root()));
    EXPECT_EQ(reg->find("dev"), nullptr);
    PathBuffer p{};
    // The document gives port a path, yet reading it fails now: being removed outweighs the stored
    // text.
    EXPECT_FALSE(port->get_path(p));
    // The link is cut for dev as well, though port was the entry removed.
    EXPECT_EQ(dev->parent(), nullptr);
    EXPECT_TRUE(dev->properties());  // a removed entry stays readable as an object
    EXPECT_FALSE(reg->add_subtree(port, R"({"name": "late"})"));
}

TEST(FixtureNotifications, ArrivalsAndRemovalsReachTheRunningPort) {
    auto reg = load_text(R"({"name": "root", "children": [{"class": "IOUSBHostDevice", "name": "old"}]})");
    auto port = std::shared_ptr<NotificationPort>(reg->create_notification_port());
    std::vector<std::string> seen;
    auto m = reg->service_matching("IOUSBHostDevice");
    // Both callbacks hold seen by reference, so it must outlive them, and drain their iterator,
    // which in IOKit arms it for later events. The plus and minus signs let one list show the
    // order of arrivals and removals.
    auto arrivals = port->add_matching_notification(NotificationType::FirstMatch, *m, [&](Iterator& it) {
        while (auto e = it.next()) seen.push_back("+" + name_of(e));
    });
    auto removals = port->add_matching_notification(NotificationType::Terminate, *m, [&](Iterator& it) {
        while (auto e = it.next()) seen.push_back("-" + name_of(e));
    });
    ASSERT_TRUE(arrivals && removals);
    EXPECT_EQ(name_of((*arrivals)->next()), "old");  // present already
    EXPECT_EQ((*arrivals)->next(), nullptr);         // emptied: armed
    // Nothing has been removed yet, but the empty iterator still has to be read to its end to arm
    // it.
    EXPECT_EQ((*removals)->next(), nullptr);

    // Adding a subtree announces each matching entry in it, outer first: new and inner arrive,
    // while the interface between them is of another class.
    auto added = reg->add_subtree(reg->root(), R"({"class": "IOUSBHostDevice", "name": "new",
        "children": [{"class": "IOUSBHostInterface", "name": "if"}, {"class": "IOUSBHostDevice", "name": "inner"}]})");
    ASSERT_TRUE(added);
    ASSERT_TRUE(reg->remove_subtree(reg->find("old")));
    EXPECT_TRUE(seen.empty());  // delivered only while the port runs
    port->run_slice(std::chrono::milliseconds(50));
    EXPECT_EQ(seen, (std::vector<std::string>{"+new", "+inner", "-old"}));

    // stop() ends a running slice at once.
    std::thread stopper([&] {
        // Gives the main thread time to enter its slice, so that stop() meets a running one.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        port->stop();
    });
    const auto start = std::chrono::steady_clock::now();
    port->run_slice(std::chrono::seconds(10));
    // 5 seconds lie far above the 50 ms delay and well below the 10 second slice, so a slow
    // machine passes while a slice that runs its full time fails.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    // Destroying a std::thread that is still joinable ends the program; joining also means that
    // stop() has returned before the port runs again.
    stopper.join();

    // A released iterator no longer reports.
    arrivals->reset();
    // Drops the three earlier records, so the final check sees new events alone.
    seen.clear();
    (void)reg->add_subtree(reg->root(), R"({"class": "IOUSBHostDevice", "name": "unseen"})");
    // Without this slice the list would be empty in any case, since events wait until the port
    // runs. It relies on a stopped port being able to run again.
    port->run_slice(std::chrono::milliseconds(20));
    EXPECT_TRUE(seen.empty());
}

}  // namespace registry_fixture_test_cases
}  // namespace
}  // namespace kalvera_macos::registry
