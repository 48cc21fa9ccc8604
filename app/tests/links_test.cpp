// Outside links: the rules an address must pass, the one argument the
// browser starter gets, and what the user reads when it cannot be started.
#include "kalvera/links/links.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kalvera_i18n/language.hpp"
#include "kalvera_platform/os.hpp"

namespace {
namespace links_test_cases {

using kalvera::links::validate;

// The expected messages are English. TearDown puts German back because the setting outlives the
// test and others rely on it.
class Links : public ::testing::Test {
protected:
    void SetUp() override { kalvera_i18n::set_language(kalvera_i18n::UiLanguage::English); }
    void TearDown() override { kalvera_i18n::set_language(kalvera_i18n::UiLanguage::German); }
};

// Folds both results into one string, so a table row can name either "ok" or the exact message.
// Comparing the message also shows which rule refused the address, not merely that one did.
std::string verdict(std::string_view url) {
    const auto result = validate(url, kalvera::links::allowed_hosts());
    return result ? "ok" : result.error();
}

// The order shows in addresses that break two rules. A leading space before https is reported as a
// wrong scheme, not as a bad character. A space in the host, or 3000 letters after an unlisted
// host, is reported as invalid, not as unlisted. So the scheme comes first, then length and
// characters, then the host.
TEST_F(Links, AddressRulesInTheirOrder) {
    const std::string https = "Only https addresses are opened";
    const std::string invalid = "The address is not valid";
    // The message repeats the host exactly as written, including port, user part and capital
    // letters. These are not stripped or folded before the comparison, which is why
    // "kalvera.app:443" fails although its host is listed.
    const auto listed = [](std::string_view host) {
        return std::string(host) + " is not on the list of allowed destinations";
    };
    // 20 bytes long. The two length cases fill it up with letters: 2028 of them reach 2048 bytes,
    // the longest accepted address, and one more is refused.
    const std::string base = "https://kalvera.app/";
    struct Case {
        std::string url;
        std::string expected;
    };
    // The address with a NUL byte is built with an explicit length of 22, 20 for the base plus the
    // NUL and the x. Without the length the string would end at the NUL and turn into a valid
    // address.
    const std::vector<Case> cases{
        {"https://kalvera.app", "ok"},
        {"https://www.kalvera.app/manual/", "ok"},
        {"https://kalvera.app/path/to?q=1&r=2#part", "ok"},
        {"https://kalvera.app?q=1", "ok"},
        {"https://kalvera.app#top", "ok"},
        {"https://apps.apple.com/app/id1", "ok"},
        {"https://apps.microsoft.com/detail/x", "ok"},
        {"https://kalvera.app/gr%C3%BC%C3%9Fe/grüße", "ok"},
        {"http://kalvera.app/", https},
        {"HTTPS://kalvera.app/", https},
        {"Https://kalvera.app/", https},
        {"https:/", https},
        {"", https},
        {" https://kalvera.app/", https},
        {"javascript:alert(1)", https},
        {"file:///etc/passwd", https},
        {"https://kalvera.app:443/", listed("kalvera.app:443")},
        {"https://user@kalvera.app/", listed("user@kalvera.app")},
        {"https://kalvera.app@evil.example/", listed("kalvera.app@evil.example")},
        {"https://KALVERA.app/", listed("KALVERA.app")},
        {"https://kalvera.app.evil.example/", listed("kalvera.app.evil.example")},
        {"https://evil.example/kalvera.app", listed("evil.example")},
        {"https://", listed("")},
        {"https://kalvera.app /x", invalid},
        {"https://kalvera.app/\tx", invalid},
        {"https://kalvera.app/\nx", invalid},
        {std::string("https://kalvera.app/\0x", 22), invalid},
        {"https://kalvera.app/\x7f", invalid},
        {"https://kalvera.app/\u00a0", invalid},          // no-break space
        {"https://kalvera.app/\u0085", invalid},          // next line, a C1 control
        {"https://kalvera.app/\u2003", invalid},          // em space
        {"https://kalvera.app/\u3000", invalid},          // ideographic space
        {"https://kalvera.app/\u2028", invalid},          // line separator
        {"https://kalvera.app/\u202e/fdp.exe", invalid},  // right-to-left override
        {"https://kalvera.app/\u200b", invalid},          // zero width space
        {"https://kalvera.app/\u200e", invalid},          // left-to-right mark
        {"https://kalvera.app/\u2066x\u2069", invalid},   // isolates
        {"https://kalvera.app/\u00ad", invalid},          // soft hyphen
        {"https://kalvera.app/\ufeff", invalid},          // byte order mark
        {"https://kalvera.app/\U000E0041", invalid},      // tag letter
        // Invisible without being format characters: default-ignorable code points and blanks.
        {"https://kalvera.app/a\u034fb", invalid},     // combining grapheme joiner
        {"https://kalvera.app/\u3164", invalid},       // Hangul filler
        {"https://kalvera.app/\u115f", invalid},       // Hangul choseong filler
        {"https://kalvera.app/\uffa0", invalid},       // halfwidth Hangul filler
        {"https://kalvera.app/\u2800", invalid},       // Braille pattern blank
        {"https://kalvera.app/x\ufe0f", invalid},      // variation selector 16
        {"https://kalvera.app/x\U000E0100", invalid},  // variation selector 17
        {"https://kalvera.app/\u17b4", invalid},       // Khmer inherent vowel
        {"https://kalvera.app/\u180b", invalid},       // Mongolian free variation selector
        {"https://kalvera.app/\u2065", invalid},       // reserved, default ignorable
        {"https://kalvera.app/\ufff0", invalid},       // reserved specials
        {"https://kalvera.app/\U0001BCA0", invalid},   // shorthand format letter overlap
        {"https://kalvera.app/\u2801", "ok"},          // a Braille dot is seen
        {"https://kalvera.app/\u3163", "ok"},          // a Hangul letter beside the filler
        {"https://kalvera.app/\u0300", "ok"},          // a combining mark that shows
        {"https://kalvera.app/caf\u00e9", "ok"},       // a letter outside ASCII passes
        {"https://kalvera.app/\xff", invalid},         // not UTF-8
        {"https://kalvera.app/\xc3", invalid},         // cut UTF-8
        {"https://kalvera.app/\xc0\xaf", invalid},     // overlong
        {base + std::string(2048 - base.size(), 'a'), "ok"},
        {base + std::string(2049 - base.size(), 'a'), invalid},
        {"https://evil.example/" + std::string(3000, 'a'), invalid},
    };
    for (const auto& c : cases) EXPECT_EQ(verdict(c.url), c.expected) << c.url;

    // The messages are made when validate is called, not once at start, so switching the language
    // changes the next answer. One address for each of the three rules.
    kalvera_i18n::set_language(kalvera_i18n::UiLanguage::German);
    EXPECT_EQ(verdict("http://kalvera.app/"), "Nur https-Adressen werden geöffnet");
    EXPECT_EQ(verdict("https://kalvera.app/ x"), "Die Adresse ist ungültig");
    EXPECT_EQ(verdict("https://x.example/"), "x.example steht nicht auf der Liste der erlaubten Ziele");
}

TEST_F(Links, TheBrowserGetsTheWholeAddressAsItsOneArgument) {
    std::vector<std::vector<std::string>> started;
    // Takes the place of the process starter and keeps a copy of each argument list, so the test
    // sees what would have been run without opening a browser.
    const auto launch = [&](const std::vector<std::string>& argv) -> std::expected<void, std::string> {
        started.push_back(argv);
        return {};
    };
    // Full of characters a shell would act on: separators, quotes, a substitution. They must
    // arrive unchanged in one argument, which holds only as long as no command line is glued
    // together from the parts.
    const std::string url = "https://kalvera.app/a;b$(reboot)'\"`x`?q=1&r=2#f";
    ASSERT_TRUE(kalvera::links::open(url, launch));
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0], (std::vector<std::string>{"xdg-open", url}));

    // The address is checked before the launcher is called, so the caller gets the same message
    // that validate gives.
    EXPECT_EQ(kalvera::links::open("https://evil.example/", launch).error(),
              "evil.example is not on the list of allowed destinations");
    EXPECT_EQ(started.size(), 1u) << "a refused address starts nothing";

    // A launcher that fails: its own text is kept and put behind a sentence the user can
    // understand.
    const auto broken = [](const std::vector<std::string>&) -> std::expected<void, std::string> {
        return std::unexpected(std::string("No such file or directory"));
    };
    EXPECT_EQ(kalvera::links::open(url, broken).error(), "The browser could not be opened: No such file or directory");
}

TEST_F(Links, SpawningReportsAProgramThatIsMissing) {
    // These two start real processes. "true" has to be found on the machine that runs the test; it
    // exits at once and leaves nothing behind.
    EXPECT_TRUE(kalvera_platform::os::spawn_detached({"true"}));
    // A missing program must be reported to the caller and not be lost in the detached child. The
    // text is the system's own message for a missing file, the same one the launcher above
    // returns.
    const auto missing = kalvera_platform::os::spawn_detached({"kalvera-no-such-program-here"});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No such file or directory");
}

}  // namespace links_test_cases
}  // namespace
