/*
 * Checks the reader and writer that turn configuration text in TOML form into an AppConfig and
 * back. Most cases go through read_ok or read_error, which record a failure and return a plain
 * value to compare. The first tests fix the written text and the round trip, the middle ones which
 * loose forms the reader accepts and where defaults fill in, and the last ones the exact wording,
 * kind, key and position of faults. A limit on nesting depth is checked with generated texts.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kalvera_core/config/document.hpp"

namespace {
namespace config_document_test_cases {

using namespace kalvera_core::config;

// The exact bytes write_document must produce for a default AppConfig: order of tables and keys,
// one blank line between tables and a final newline all count. The raw string opens right before
// the first key so that no empty line comes first. A changed default, a new key or a moved table
// needs the same change here.
constexpr std::string_view kDefaultDocument = R"(config_version = 1

[general]
theme = "dark"
language = "system"
start_minimized = false
confirm_critical_actions = true

[ui]
telemetry_fps = 15

[monitoring]
event_debounce_ms = 300
ioctl_timeout_ms = 2000

[autostart]
enabled = false
start_in_tray = true

[tray]
enabled = false
close_to_tray = true
show_event_toasts = true

[retention]
traffic_samples_days = 7
traffic_rollup_1m_days = 90
traffic_rollup_1h_days = 365
power_samples_days = 7
power_rollup_1m_days = 90
power_rollup_1h_days = 365
connection_events_days = 90
event_log_days = 90
resolved_findings_days = 180

[traffic]
tier_a_enabled = true
tier_b_opt_in = false
tier_c_opt_in = false
tier_c_usbpcap_path = ""
etw_session_name = "Kalvera-Traffic"
proxy_poll_interval_s = 1
background_capture = false
persist_samples = true

[capture]
ring_buffer_mb = 64
max_file_mb = 1024

[power]
poll_interval_s = 10
alerts_enabled = true

[export]
csv_delimiter = "auto"

[telemetry]
enabled = false

[profiles]
active = "default"

[[profiles.list]]
name = "default"
traffic_tier = "a"
power_polling = true
notifications = true

[[profiles.list]]
name = "quiet"
traffic_tier = "off"
power_polling = false
notifications = false

[[profiles.list]]
name = "analysis"
traffic_tier = "b"
power_polling = true
notifications = true

[database]
path_override = ""
integrity_check_interval_days = 7
max_db_size_mb = 200

[privacy]
mask_serials = false

[logging]
level = "info"
max_log_files = 7

[update]
check_on_start = true

[backend]
read_msos_descriptor = false
)";

// A failed read is recorded without stopping the test, and the caller then gets a default
// AppConfig. A comparison with the defaults can therefore still hold after a failure; the recorded
// failure is what makes the test fail.
AppConfig read_ok(std::string_view text) {
    auto config = read_document(text);
    EXPECT_TRUE(config.has_value()) << (config ? "" : config.error().message());
    return config.value_or(AppConfig{});
}

// Returns an empty string if the text is read after all, so the comparisons in the caller fail as
// well instead of touching an error that does not exist.
std::string read_error(std::string_view text) {
    auto config = read_document(text);
    EXPECT_FALSE(config.has_value()) << text;
    return config ? std::string() : config.error().message();
}

TEST(ConfigDocument, DefaultsAreWrittenByteForByteAndReadBack) {
    const auto text = write_document(AppConfig{});
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, kDefaultDocument);
    // Reading back is checked apart from the bytes: the text could match while the reader fills a
    // field differently.
    EXPECT_EQ(read_ok(*text), AppConfig{});
}

TEST(ConfigDocument, EmptyAndCommentOnlyDocumentsAreTheDefaults) {
    EXPECT_EQ(read_ok(""), AppConfig{});
    EXPECT_EQ(read_ok("# nothing here\n\n   # still nothing\n"), AppConfig{});
}

// Fills fields with values that are hard to write: the largest u32, a zero, backslashes, both
// kinds of quotes, line breaks, control characters and text beyond ASCII. Comparing whole
// AppConfig objects means a field lost on either side is noticed if its value here differs from
// the default.
TEST(ConfigDocument, EveryValueSurvivesWritingAndReading) {
    AppConfig config;
    config.config_version = 7;
    config.general = {Theme::System, Language::En, true, false};
    config.ui.telemetry_fps = 4294967295u;
    config.retention.traffic_samples_days = 0;
    config.traffic.tier_c_usbpcap_path = R"(C:\Program Files\USBPcap\USBPcapCMD.exe)";
    config.traffic.etw_session_name = "it's \"quoted\"";
    config.exporter.csv_delimiter = "a\nb";
    config.database.path_override = "Ünïcødé/路径";
    // A hex escape in C++ takes in all hex digits that follow, so the comma after \x07 and after
    // \x7f is needed to end it.
    config.logging.level = "tab\there, bell\x07, del\x7f, quote \" and '''";
    config.profiles.active = "x";
    config.profiles.list = {{"x", TrafficTier::C, false, true}, {"multi\nline '''", TrafficTier::Off, true, false}};
    const auto text = write_document(config);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(read_ok(*text), config) << *text;

    // An empty list has no [[profiles.list]] header to write. It must appear as "list = []",
    // because a document without the key would be read back with the default profiles.
    config.profiles.list.clear();
    const auto empty_list = write_document(config);
    ASSERT_TRUE(empty_list.has_value());
    EXPECT_NE(empty_list->find("[profiles]\nactive = \"x\"\nlist = []\n\n[database]"), std::string::npos)
        << *empty_list;
    EXPECT_EQ(read_ok(*empty_list), config);
}

TEST(ConfigDocument, StringsTakeTheFirstFormThatHoldsThem) {
    struct Case {
        std::string text;
        std::string written;
    };
    // Plain text, even with a tab, stays in double quotes. A backslash or double quote moves it to
    // single quotes, where nothing needs escaping. A line break, or a mix of both quote kinds,
    // takes the triple form, whose first line break is not part of the value. In the it's "x" case
    // the text ends in a quote, so four quotes stand in a row, which TOML allows. The bell
    // character needs an escape and so returns to double quotes, and a carriage return is escaped
    // inside the triple form.
    const Case cases[] = {
        {"", R"("")"},
        {"plain\ttab ä", "\"plain\ttab ä\""},
        {R"(C:\dir\tool.exe)", R"('C:\dir\tool.exe')"},
        {R"(say "hi")", R"('say "hi"')"},
        {"two\nlines", "\"\"\"\ntwo\nlines\"\"\""},
        {R"(it's "x")", "\"\"\"\nit's \"x\"\"\"\""},
        {R"(back\slash's)", "'''\nback\\slash's'''"},
        {"bell\x07", R"("bell\u0007")"},
        {"cr\r\nlf\\", "\"\"\"\ncr\\r\nlf\\\\\"\"\""},
    };
    for (const Case& c : cases) {
        AppConfig config;
        // The logging level serves as the carrier since it takes free text, unlike theme or
        // language, which accept only fixed words.
        config.logging.level = c.text;
        const auto text = write_document(config);
        ASSERT_TRUE(text.has_value());
        // Key and line end are part of the search text, so a match covers the whole written value
        // and not just a piece of it.
        const std::string line = "level = " + c.written + "\n";
        EXPECT_NE(text->find(line), std::string::npos) << c.text << "\n" << *text;
        EXPECT_EQ(read_ok(*text).logging.level, c.text);
    }
}

TEST(ConfigDocument, TextThatIsNotUtf8CannotBeWritten) {
    AppConfig config;
    // The byte 0xFF occurs nowhere in valid UTF-8. The space after it also ends the hex escape,
    // which would otherwise take in the letter b.
    config.traffic.etw_session_name = "bad \xff byte";
    const auto text = write_document(config);
    ASSERT_FALSE(text.has_value());
    EXPECT_EQ(text.error().kind(), FormatError::Kind::NotUtf8);
    EXPECT_EQ(text.error().key(), "traffic.etw_session_name");
    EXPECT_EQ(text.error().message(), "the text of traffic.etw_session_name is not valid UTF-8");
}

TEST(ConfigDocument, UnknownKeysAndTablesAreSkippedAndMissingOnesKeepDefaults) {
    // Unknown names are placed at each level: at the root, inside known tables and as a table
    // below profiles. [General] counts as unknown too, since TOML keys are case-sensitive. The
    // [profiles.unknown] header creates a profiles table without active or list, and both must
    // keep their defaults.
    const AppConfig config = read_ok(R"(
colors = { fg = "red" }
[General]
theme = "light"
[general]
theme = "light"
extra = [1, "two", { three = 3 }]
[power]
foo = [[1], [2]]
[profiles.unknown]
deep = true
)");
    AppConfig expected;
    expected.general.theme = Theme::Light;
    EXPECT_EQ(config, expected);
}

TEST(ConfigDocument, SectionsMayBeDottedInlineOrArrays) {
    // An array fills a section by field order, and fields beyond its end keep their defaults:
    // [150] sets only event_debounce_ms and leaves ioctl_timeout_ms at 2000, and [true, false]
    // sets enabled and close_to_tray but not show_event_toasts.
    const AppConfig config = read_ok(R"(
general.language = "de"
ui = { telemetry_fps = 20 }
monitoring = [150]
tray = [true, false]
autostart.enabled = true
)");
    EXPECT_EQ(config.general.language, Language::De);
    EXPECT_EQ(config.ui.telemetry_fps, 20u);
    EXPECT_EQ(config.monitoring.event_debounce_ms, 150u);
    EXPECT_EQ(config.monitoring.ioctl_timeout_ms, 2000u);
    EXPECT_TRUE(config.tray.enabled);
    EXPECT_FALSE(config.tray.close_to_tray);
    EXPECT_TRUE(config.tray.show_event_toasts);
    EXPECT_TRUE(config.autostart.enabled);
}

TEST(ConfigDocument, WordsMayBeOneKeyTables) {
    // The key of the table is the word; an empty table or an empty array is accepted as the value
    // behind it.
    EXPECT_EQ(read_ok("[general]\ntheme = { light = {} }\n").general.theme, Theme::Light);
    EXPECT_EQ(read_ok("[general]\nlanguage = { en = [] }\n").general.language, Language::En);
}

TEST(ConfigDocument, ProfilesFollowTheListOrNotAtAll) {
    // Without a list in the document the default profiles stay, so "quiet" is found there and
    // gives its tier, off.
    const AppConfig only_active = read_ok("[profiles]\nactive = \"quiet\"\n");
    EXPECT_EQ(only_active.profiles.list, ProfilesConfig{}.list);
    EXPECT_EQ(only_active.effective_tier(), TrafficTier::Off);

    // A list in the document replaces the default one as a whole; nothing is merged by name.
    // Within an entry missing fields are filled in: the first gets tier A, the second the name
    // "default", and both get true for the two switches.
    const AppConfig one = read_ok("[[profiles.list]]\nname = \"x\"\n\n[[profiles.list]]\ntraffic_tier = \"c\"\n");
    const std::vector<Profile> expected = {{"x", TrafficTier::A, true, true}, {"default", TrafficTier::C, true, true}};
    EXPECT_EQ(one.profiles.list, expected);
    EXPECT_EQ(one.profiles.active, "default");

    // An empty list that is written out is kept empty and does not bring the defaults back.
    EXPECT_TRUE(read_ok("profiles = { list = [] }\n").profiles.list.empty());
    EXPECT_EQ(read_ok("profiles.list = [{ name = \"i\" }]\n").profiles.list.front().name, "i");
}

TEST(ConfigDocument, FaultsAreReportedWithTheirLineAndReason) {
    struct Case {
        std::string text;
        std::string error;
    };
    // Each expected text holds the position, the quoted line, a caret line and the reason. The
    // carets span the faulty value: "Light" with its quotes begins at column 9 and gets seven. A
    // value running over several lines is marked on its first line only, hence three carets for
    // the opening quotes of max_log_files. A repeated key is marked at its second value, a
    // repeated table at its header, each with a single caret.
    const Case cases[] = {
        {"[general]\ntheme = \"Light\"\n",
         "TOML parse error at line 2, column 9\n"
         "  |\n"
         "2 | theme = \"Light\"\n"
         "  |         ^^^^^^^\n"
         "unknown variant `Light`, expected one of `dark`, `light`, `system`\n"},
        {"[general]\nlanguage = \"DE\"\n",
         "TOML parse error at line 2, column 12\n"
         "  |\n"
         "2 | language = \"DE\"\n"
         "  |            ^^^^\n"
         "unknown variant `DE`, expected one of `system`, `de`, `en`\n"},
        {"[ui]\ntelemetry_fps = -1\n",
         "TOML parse error at line 2, column 17\n"
         "  |\n"
         "2 | telemetry_fps = -1\n"
         "  |                 ^^\n"
         "invalid value: integer `-1`, expected u32\n"},
        {"[ui]\ntelemetry_fps = 4294967296\n",
         "TOML parse error at line 2, column 17\n"
         "  |\n"
         "2 | telemetry_fps = 4294967296\n"
         "  |                 ^^^^^^^^^^\n"
         "invalid value: integer `4294967296`, expected u32\n"},
        {"[ui]\ntelemetry_fps = 15.0\n",
         "TOML parse error at line 2, column 17\n"
         "  |\n"
         "2 | telemetry_fps = 15.0\n"
         "  |                 ^^^^\n"
         "invalid type: floating point `15.0`, expected u32\n"},
        {"ui = 5\n",
         "TOML parse error at line 1, column 6\n"
         "  |\n"
         "1 | ui = 5\n"
         "  |      ^\n"
         "invalid type: integer `5`, expected struct UiConfig\n"},
        {"config_version = \"1\"\n",
         "TOML parse error at line 1, column 18\n"
         "  |\n"
         "1 | config_version = \"1\"\n"
         "  |                  ^^^\n"
         "invalid type: string \"1\", expected u32\n"},
        {"[profiles]\nlist = { name = \"x\" }\n",
         "TOML parse error at line 2, column 8\n"
         "  |\n"
         "2 | list = { name = \"x\" }\n"
         "  |        ^^^^^^^^^^^^^^\n"
         "invalid type: map, expected a sequence\n"},
        {"[profiles]\nlist = [1]\n",
         "TOML parse error at line 2, column 9\n"
         "  |\n"
         "2 | list = [1]\n"
         "  |         ^\n"
         "invalid type: integer `1`, expected struct Profile\n"},
        {"[tray]\nenabled = 1\n",
         "TOML parse error at line 2, column 11\n"
         "  |\n"
         "2 | enabled = 1\n"
         "  |           ^\n"
         "invalid type: integer `1`, expected a boolean\n"},
        {"[database]\npath_override = { a = 1 }\n",
         "TOML parse error at line 2, column 17\n"
         "  |\n"
         "2 | path_override = { a = 1 }\n"
         "  |                 ^^^^^^^^^\n"
         "invalid type: map, expected a string\n"},
        {"general = [\"light\", \"de\", false, true, 1]\n",
         "TOML parse error at line 1, column 11\n"
         "  |\n"
         "1 | general = [\"light\", \"de\", false, true, 1]\n"
         "  |           ^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^\n"
         "invalid length 5, expected fewer elements in array\n"},
        {"[general]\ntheme = { light = {}, dark = {} }\n",
         "TOML parse error at line 2, column 9\n"
         "  |\n"
         "2 | theme = { light = {}, dark = {} }\n"
         "  |         ^^^^^^^^^^^^^^^^^^^^^^^^^\n"
         "invalid value: map, expected map with a single key\n"},
        {"[general]\ntheme = 3\n",
         "TOML parse error at line 2, column 9\n"
         "  |\n"
         "2 | theme = 3\n"
         "  |         ^\n"
         "invalid type: integer `3`, expected string or map\n"},
        {"[logging]\nmax_log_files = \"\"\"\n5\"\"\"\n",
         "TOML parse error at line 2, column 17\n"
         "  |\n"
         "2 | max_log_files = \"\"\"\n"
         "  |                 ^^^\n"
         "invalid type: string \"5\", expected u32\n"},
        {"[power]\nalerts_enabled = true\nalerts_enabled = false\n",
         "TOML parse error at line 3, column 18\n"
         "  |\n"
         "3 | alerts_enabled = false\n"
         "  |                  ^\n"
         "duplicate key\n"},
        {"[ui]\n[ui]\n",
         "TOML parse error at line 2, column 1\n"
         "  |\n"
         "2 | [ui]\n"
         "  | ^\n"
         "duplicate key\n"},
    };
    // The whole message is compared, so a change in spacing or in the final line break fails here
    // too.
    for (const Case& c : cases) EXPECT_EQ(read_error(c.text), c.error) << c.text;
}

TEST(ConfigDocument, FaultsNameTheirKindKeyAndPlace) {
    using Kind = FormatError::Kind;
    struct Case {
        std::string_view text;
        Kind kind;
        std::string_view key;
        std::size_t line;
        std::size_t column;
    };
    // The same kinds of fault seen through the fields of FormatError. Keys are dotted paths with
    // list positions counted from 0, while lines and columns count from 1. Array input still names
    // the field it was meant for: in [["p", "d"]] the second item is the traffic_tier of profile
    // 0, and "d" starts at column 15.
    const Case cases[] = {
        {"[general\n", Kind::Syntax, "", 1, 9},
        {"[power]\nalerts_enabled = true\nalerts_enabled = false\n", Kind::DuplicateKey, "", 3, 18},
        {"[ui]\n[ui]\n", Kind::DuplicateKey, "", 2, 1},
        {"[ui]\ntelemetry_fps = true\n", Kind::WrongType, "ui.telemetry_fps", 2, 17},
        {"ui = 5\n", Kind::WrongType, "ui", 1, 6},
        {"[general]\ntheme = \"Dark\"\n", Kind::UnknownWord, "general.theme", 2, 9},
        {"[monitoring]\nevent_debounce_ms = -1\n", Kind::OutOfRange, "monitoring.event_debounce_ms", 2, 21},
        {"[[profiles.list]]\n[[profiles.list]]\nname = 5\n", Kind::WrongType, "profiles.list[1].name", 3, 8},
        {"[profiles]\nlist = [[\"p\", \"d\"]]\n", Kind::UnknownWord, "profiles.list[0].traffic_tier", 2, 15},
        {"general = [\"light\", \"de\", false, true, 1]\n", Kind::WrongShape, "general", 1, 11},
        {"general = [\"light\", 3]\n", Kind::WrongType, "general.language", 1, 21},
        {"[general]\ntheme = { light = {}, dark = {} }\n", Kind::WrongShape, "general.theme", 2, 9},
    };
    for (const Case& c : cases) {
        const auto result = read_document(c.text);
        // Has to stop the test on success, because error() below is valid only for a failed read.
        ASSERT_FALSE(result.has_value()) << c.text;
        const FormatError& error = result.error();
        EXPECT_EQ(error.kind(), c.kind) << c.text;
        EXPECT_EQ(error.form(), FormatError::Form::Toml) << c.text;
        EXPECT_EQ(error.key(), c.key) << c.text;
        ASSERT_TRUE(error.place().has_value()) << c.text;
        EXPECT_EQ(error.place()->line, c.line) << c.text;
        EXPECT_EQ(error.place()->column, c.column) << c.text;
        // Ties the two accessors together: the reason is the last line of the full message.
        EXPECT_TRUE(error.message().ends_with("\n" + error.reason() + "\n")) << error.message();
    }
}

TEST(ConfigDocument, TheFirstFaultInTheDocumentIsTheOneReported) {
    // The table keys sort "general" before "ui"; the document has them the other way round.
    const std::string error = read_error("[ui]\ntelemetry_fps = true\n\n[general]\ntheme = \"Dark\"\n");
    // Only the first line is compared here. The value follows the 16 characters of "telemetry_fps
    // = ", which gives column 17.
    EXPECT_EQ(error.substr(0, error.find('\n')), "TOML parse error at line 2, column 17");
    EXPECT_NE(error.find("invalid type: boolean `true`, expected u32\n"), std::string::npos);
}

TEST(ConfigDocument, ColumnsCountCharactersAndSyntaxErrorsKeepTheirReason) {
    // The stray x is the 26th character of its line. Each of the three umlauts takes two bytes in
    // UTF-8, so counting bytes would give 29 and push the caret too far right.
    const std::string error = read_error("[traffic]\netw_session_name = \"äöü\" x\n");
    EXPECT_EQ(error.substr(0, error.find('\n')), "TOML parse error at line 2, column 26");
    EXPECT_NE(error.find("2 | etw_session_name = \"äöü\" x\n  |                          ^\n"), std::string::npos)
        << error;
    EXPECT_EQ(error.back(), '\n');

    // About 10^20, while a signed 64-bit integer ends near 9.2 * 10^18.
    EXPECT_NE(read_error("a = 99999999999999999999\n").find("64 bits"), std::string::npos);
    EXPECT_FALSE(read_document("[general\n").has_value());
}

// The parser recurses once per level of nesting: a text nested far deeper
// than a configuration is refused before it reaches the parser, and never
// ends the process. Dots and brackets inside strings and comments are no
// nesting, so such texts still read.
TEST(ConfigDocument, TextsNestedBeyondAnyConfigurationAreRefusedWithoutParsing) {
    // Builds the deep texts from a short part, so the depth of each case can be read from its
    // count.
    const auto repeat = [](std::string_view part, std::size_t times) {
        std::string out;
        for (std::size_t i = 0; i < times; ++i) out += part;
        return out;
    };
    struct Case {
        const char* what;
        std::string text;
        bool refused;
    };
    // The refused cases add up levels from different sources: 40 header parts and 40 key parts
    // make 80, above the limit of 64, though each alone is below it. Ten inline tables with dotted
    // keys of 21 parts pass it as well, as do 40 arrays that each hold a table. The accepted cases
    // put 100 or more dots or brackets where they are only text. In the last one the escaped quote
    // must not end the string, or the brackets after it would count as nesting.
    const std::vector<Case> cases{
        {"a header of 40 000 parts", "[" + repeat("a.", 39'999) + "a]\n", true},
        {"an array-of-tables header of 40 000 parts", "[[" + repeat("a.", 39'999) + "a]]\n", true},
        {"a dotted key of 40 000 parts", repeat("a.", 39'999) + "a = 1\n", true},
        {"a header and a key, each within the bound, deeper together",
         "[" + repeat("a.", 39) + "a]\n" + repeat("b.", 39) + "b = 1\n", true},
        {"dotted keys in nested inline tables",
         "x = " + repeat("{ " + repeat("a.", 20) + "a = ", 10) + "1" + repeat(" }", 10) + "\n", true},
        {"inline tables in arrays", "x = " + repeat("[{ a = ", 40) + "1" + repeat(" }]", 40) + "\n", true},
        {"nested arrays over lines with comments", "x = " + repeat("[ # open\n", 100) + "1" + repeat("]", 100) + "\n",
         true},
        {"a header of 20 parts", "[" + repeat("a.", 19) + "a]\nb = 1\n", false},
        {"dots in strings, quoted keys and comments",
         "[general] # " + repeat("a.", 100) + "\n\"" + repeat("a.", 100) + "\" = '" + repeat("[.{", 100) +
             "'\nx = \"\"\"\n" + repeat("a.[", 100) + "\"\"\"\ny = [\"" + repeat(".", 100) + "\", '" +
             repeat("]{.", 100) + "']\n",
         false},
        {"an escaped quote in a string", "x = \"\\\"" + repeat("[", 100) + "\"\ny = 1\n", false},
    };
    for (const auto& c : cases) {
        const auto result = read_document(c.text);
        if (c.refused) {
            ASSERT_FALSE(result.has_value()) << c.what;
            EXPECT_EQ(result.error().kind(), FormatError::Kind::Syntax) << c.what;
            EXPECT_EQ(result.error().reason(), "nested deeper than 64 levels") << c.what;
            // Other faults do carry a place. Here the line could be about 80 000 characters long,
            // so neither position nor quoted line is given.
            EXPECT_FALSE(result.error().place()) << c.what << ": the line is not quoted";
        } else {
            // GoogleTest evaluates the streamed text only when the expectation fails, so error()
            // is not called on a successful read.
            EXPECT_TRUE(result.has_value()) << c.what << ": " << result.error().message();
        }
    }
}

}  // namespace config_document_test_cases
}  // namespace
