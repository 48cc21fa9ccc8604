/*
 * Runs load and save against real files, with a fresh scratch folder for every test. load hands
 * back a config, a list of warnings and a recovered flag; save hands back a result whose error
 * carries a text. Three names in the folder matter: config.toml is the live file, config.toml.part
 * is what save writes first and then renames, and config.toml.bak takes a file that could not be
 * used. Warnings and errors come out in German unless a LanguageGuard is alive, so where a guard
 * stands in a test decides which texts that test must expect.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include "config_test_support.hpp"
#include "kalvera_core/config/document.hpp"
#include "kalvera_core/config/file.hpp"

namespace {
namespace config_file_test_cases {

using namespace kalvera_core::config;
using config_test::LanguageGuard;
using config_test::read_file;
using config_test::ScratchFolder;
using config_test::write_file;
using kalvera_i18n::UiLanguage;
namespace fs = std::filesystem;

// Well-formed TOML with the right types throughout, so parsing succeeds and the bad values reach
// validation. The unknown key produces no warning, and the theme differs from the default so that
// a fallback to defaults would show up.
constexpr std::string_view kFaultyValues = R"(config_version = 3
[general]
theme = "light"
shade = "unknown key, ignored"
[ui]
telemetry_fps = 100
[logging]
level = " "
max_log_files = 0
[telemetry]
enabled = true
)";

TEST(ConfigFile, MissingFolderGivesDefaultsSilentlyAndCreatesNothing) {
    ScratchFolder scratch;
    // Two missing levels, so that a load which created even the outer folder would be caught by
    // the last check.
    const fs::path folder = scratch / "not" / "there";
    const LoadOutcome outcome = load(folder);
    EXPECT_EQ(outcome.config, AppConfig{});
    EXPECT_TRUE(outcome.warnings.empty());
    EXPECT_FALSE(outcome.recovered);
    EXPECT_FALSE(fs::exists(scratch / "not"));
}

// Corrections apply to the returned config alone. The second load reads the same faulty file again
// and has to arrive at the same config, which would also hold if the first one had rewritten it,
// so the bytes are compared at the end as well.
TEST(ConfigFile, OutOfRangeValuesAreCorrectedButTheFileKeepsThem) {
    ScratchFolder scratch;
    write_file(scratch / "config.toml", kFaultyValues);

    const LoadOutcome german = load(scratch.path());
    EXPECT_FALSE(german.recovered);
    EXPECT_EQ(german.config.general.theme, Theme::Light);
    // Out-of-range numbers move to the nearer limit, not to the default: 100 becomes 30 in the
    // range 10–30, and 0 becomes 1 in the range 1–90.
    EXPECT_EQ(german.config.ui.telemetry_fps, 30u);
    EXPECT_EQ(german.config.logging.level, "info");
    EXPECT_EQ(german.config.logging.max_log_files, 1u);
    EXPECT_FALSE(german.config.telemetry.enabled);
    // The order is that of the checks, not of the file: level stands before max_log_files in the
    // TOML text, yet its warning comes after. The whole vector is compared, so an extra warning
    // for the unknown key would fail too.
    const std::vector<std::string> german_texts = {
        "config_version = 3 ist unbekannt; die Datei wird als Fassung 1 gelesen.",
        "ui.telemetry_fps = 100 liegt außerhalb von 10–30; es gilt 30.",
        "logging.max_log_files = 0 liegt außerhalb von 1–90; es gilt 1.",
        "logging.level war leer; es gilt „info“.",
        "telemetry.enabled = true hat keine Wirkung: Kalvera hat keinen Sendepfad. Das Feld wird zurückgesetzt.",
    };
    EXPECT_EQ(german.warnings, german_texts);

    // Created only after the German load, because the language is picked up while the warnings are
    // built.
    LanguageGuard english(UiLanguage::English);
    const LoadOutcome outcome = load(scratch.path());
    EXPECT_EQ(outcome.config, german.config);
    const std::vector<std::string> english_texts = {
        "config_version = 3 is unknown; the file is read as version 1.",
        "ui.telemetry_fps = 100 is outside 10–30; 30 is used instead.",
        "logging.max_log_files = 0 is outside 1–90; 1 is used instead.",
        "logging.level was empty; \"info\" is used.",
        "telemetry.enabled = true has no effect: Kalvera has no sending path. The field is reset.",
    };
    EXPECT_EQ(outcome.warnings, english_texts);
    EXPECT_EQ(read_file(scratch / "config.toml"), kFaultyValues);
}

TEST(ConfigFile, AWrongTypeMovesTheFileAsideOnceAndReplacesAnOlderBackup) {
    ScratchFolder scratch;
    const std::string broken = "[ui]\ntelemetry_fps = 15\n[power]\npoll_interval_s = \"10\"\n";
    write_file(scratch / "config.toml", broken);
    // Just one backup is kept: the older one must give way to the file moved now.
    write_file(scratch / "config.toml.bak", "older backup");

    const LoadOutcome first = load(scratch.path());
    EXPECT_TRUE(first.recovered);
    EXPECT_EQ(first.config, AppConfig{});
    const std::string path = (scratch / "config.toml").string();
    const std::string backup = (scratch / "config.toml.bak").string();
    // An ASSERT, since the next check indexes the first element and must not run on an empty
    // vector.
    ASSERT_EQ(first.warnings.size(), 1u);
    EXPECT_EQ(first.warnings[0], path +
                                     " ist nicht lesbar (TOML parse error at line 4, column 19\n"
                                     "  |\n"
                                     "4 | poll_interval_s = \"10\"\n"
                                     "  |                   ^^^^\n"
                                     "invalid type: string \"10\", expected u32\n"
                                     "). Die Datei liegt jetzt als " +
                                     backup + " bereit; die Vorgaben gelten.");
    EXPECT_FALSE(fs::exists(scratch / "config.toml"));
    EXPECT_EQ(read_file(scratch / "config.toml.bak"), broken);

    // The broken file has left its place, so this load takes the path of a missing file: defaults,
    // no warning and no second recovery.
    const LoadOutcome second = load(scratch.path());
    EXPECT_FALSE(second.recovered);
    EXPECT_TRUE(second.warnings.empty());
}

// The sentence about an unparsable file quotes its line only when the name
// holds a regular file of the user itself: through a link it could be any
// file the user can read, and the sentence goes into the log.
TEST(ConfigFile, OnlyTheUsersOwnFileIsQuotedInTheSentence) {
    const LanguageGuard english(UiLanguage::English);
    // A bare word is no TOML value, so parsing fails on the first line, which is the very line an
    // excerpt would show.
    const std::string secret = "token = s3cr3t-first-line\n";
    struct Case {
        const char* name;
        bool link;
        bool quoted;
    };
    for (const Case c : {Case{"own file", false, true}, Case{"link to another file", true, false}}) {
        SCOPED_TRACE(c.name);
        ScratchFolder scratch;
        // The link's target lives outside the config folder, so nothing but the link leads to it.
        ScratchFolder elsewhere;
        if (c.link) {
            write_file(elsewhere / "secrets.txt", secret);
            fs::create_symlink(elsewhere / "secrets.txt", scratch / "config.toml");
        } else {
            write_file(scratch / "config.toml", secret);
        }
        const LoadOutcome outcome = load(scratch.path());
        ASSERT_EQ(outcome.warnings.size(), 1u);
        // Both directions count: the user's own file must be quoted to help with the repair, and
        // the linked one must not be. The next check wants the line number in both cases, so
        // leaving out the excerpt does not cost the position.
        EXPECT_EQ(outcome.warnings[0].find("s3cr3t") != std::string::npos, c.quoted) << outcome.warnings[0];
        EXPECT_NE(outcome.warnings[0].find("line 1"), std::string::npos) << outcome.warnings[0];
        EXPECT_EQ(outcome.config, AppConfig{});
        if (c.link) {
            EXPECT_EQ(read_file(elsewhere / "secrets.txt"), secret) << "the linked file is left as it was";
        }
    }
}

TEST(ConfigFile, AFailedMoveAsideLeavesTheFileAndSaysSo) {
    ScratchFolder scratch;
    write_file(scratch / "config.toml", "not toml at all");
    // A file cannot be renamed over a folder, so this blocks the backup name. The entry inside
    // also keeps a plain remove from clearing the way.
    fs::create_directories(scratch / "config.toml.bak" / "occupied");

    LanguageGuard english(UiLanguage::English);
    const LoadOutcome outcome = load(scratch.path());
    // The flag tells that defaults stand in for an unparsable file. It does not promise that a
    // backup exists.
    EXPECT_TRUE(outcome.recovered);
    ASSERT_EQ(outcome.warnings.size(), 1u);
    const std::string& warning = outcome.warnings[0];
    // Only the start and the end of the sentence are compared, which leaves the parser's own
    // excerpt in the middle open.
    EXPECT_TRUE(
        warning.starts_with((scratch / "config.toml").string() + " is not readable (TOML parse error at line 1"))
        << warning;
    EXPECT_TRUE(warning.ends_with("\n). The defaults are used; the file is left unchanged.")) << warning;
    EXPECT_EQ(read_file(scratch / "config.toml"), "not toml at all");
}

TEST(ConfigFile, AnUnparsableFileThatCouldNotBeMovedAsideIsNeverSavedOver) {
    ScratchFolder scratch;
    write_file(scratch / "config.toml", "not toml at all");
    fs::create_directories(scratch / "config.toml.bak" / "occupied");
    // Makes sure of the starting point: the file is unparsable and load was unable to move it, so
    // save meets it under the live name.
    ASSERT_TRUE(load(scratch.path()).recovered);

    const std::string path = (scratch / "config.toml").string();
    const std::string backup = (scratch / "config.toml.bak").string();
    const std::pair<UiLanguage, std::string> cases[] = {
        {UiLanguage::German, path + " ließ sich nicht als Konfiguration lesen und nicht nach " + backup +
                                 " verschieben (Is a directory); die Einstellungen wurden nicht gespeichert, damit "
                                 "die Datei erhalten bleibt."},
        {UiLanguage::English, path + " could not be read as a configuration and could not be moved to " + backup +
                                  " (Is a directory); the settings were not saved, so that the file is kept."},
    };
    // The refusal has to hold for repeated attempts, so both rounds use the same folder. The guard
    // is created before save and lives to the end of the round, which covers the moment the
    // message is built. No temporary file may remain after a refusal.
    for (const auto& [language, expected] : cases) {
        LanguageGuard guard(language);
        const auto result = save(scratch.path(), AppConfig{});
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().message(), expected);
        EXPECT_EQ(read_file(scratch / "config.toml"), "not toml at all");
        EXPECT_FALSE(fs::exists(scratch / "config.toml.part"));
    }

    // Once the way is free, the file goes to the backup and the save goes through.
    fs::remove_all(scratch / "config.toml.bak");
    // Here save does the moving itself, without a load in between.
    ASSERT_TRUE(save(scratch.path(), AppConfig{}).has_value());
    EXPECT_EQ(read_file(scratch / "config.toml.bak"), "not toml at all");
    EXPECT_EQ(load(scratch.path()).config, AppConfig{});
}

TEST(ConfigFile, ALinkInPlaceOfTheTemporaryFileIsReplacedNotFollowed) {
    ScratchFolder scratch;
    write_file(scratch / "elsewhere", "someone else's file");
    // If save opened this name and followed the link, the new configuration would land in the
    // other file.
    fs::create_symlink(scratch / "elsewhere", scratch / "config.toml.part");
    ASSERT_TRUE(save(scratch.path(), AppConfig{}).has_value());
    EXPECT_EQ(read_file(scratch / "elsewhere"), "someone else's file");
    // symlink_status looks at the name itself. Plain status would follow a link and report a
    // regular file even if the link had been renamed into place.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(scratch / "config.toml")));
    EXPECT_EQ(read_file(scratch / "config.toml"), write_document(AppConfig{}).value());
    EXPECT_FALSE(fs::exists(fs::symlink_status(scratch / "config.toml.part")));

    // A second name of another file is no way in either.
    fs::create_hard_link(scratch / "elsewhere", scratch / "config.toml.part");
    AppConfig changed;
    // Differs from the default of 10 and lies inside the accepted range 5–60, so the load below
    // returns it uncorrected.
    changed.power.poll_interval_s = 30;
    ASSERT_TRUE(save(scratch.path(), changed).has_value());
    EXPECT_EQ(read_file(scratch / "elsewhere"), "someone else's file");
    EXPECT_EQ(load(scratch.path()).config, changed);
}

TEST(ConfigFile, UnreadableFilesStayInPlace) {
    ScratchFolder scratch;
    // Reading a folder fails before there is any text to parse. That counts as a read error, so
    // load warns but neither recovers nor moves anything.
    fs::create_directories(scratch / "config.toml");
    const LoadOutcome folder = load(scratch.path());
    EXPECT_FALSE(folder.recovered);
    EXPECT_EQ(folder.warnings,
              std::vector<std::string>{(scratch / "config.toml").string() +
                                       " ließ sich nicht lesen (Is a directory); die Vorgaben gelten."});
    fs::remove(scratch / "config.toml");

    // The byte 0xff never occurs in UTF-8. Unlike a TOML error, this leaves the file under its
    // name and makes no backup, as the last two checks confirm.
    write_file(scratch / "config.toml", "theme = \"\xff\"\n");
    LanguageGuard english(UiLanguage::English);
    const LoadOutcome bytes = load(scratch.path());
    EXPECT_FALSE(bytes.recovered);
    EXPECT_EQ(bytes.config, AppConfig{});
    EXPECT_EQ(bytes.warnings, std::vector<std::string>{(scratch / "config.toml").string() +
                                                       " could not be read (not valid UTF-8); the defaults are used."});
    EXPECT_TRUE(fs::exists(scratch / "config.toml"));
    EXPECT_FALSE(fs::exists(scratch / "config.toml.bak"));
}

TEST(ConfigFile, APipeInPlaceOfTheFileNeitherStallsNorIsLost) {
    ScratchFolder scratch;
    // Opening a pipe for reading normally waits until a writer appears. No writer exists here, so
    // a load that opened it in the ordinary way would hang the test instead of failing it.
    ASSERT_EQ(::mkfifo((scratch / "config.toml").c_str(), 0600), 0);
    const LoadOutcome outcome = load(scratch.path());
    EXPECT_EQ(outcome.warnings,
              std::vector<std::string>{(scratch / "config.toml").string() +
                                       " ließ sich nicht lesen (Invalid argument); die Vorgaben gelten."});
    // The pipe cannot be read as a configuration, so save moves it to the backup name as it is and
    // puts a regular file in its place.
    ASSERT_TRUE(save(scratch.path(), AppConfig{}).has_value());
    EXPECT_TRUE(fs::is_fifo(scratch / "config.toml.bak"));
    EXPECT_TRUE(fs::is_regular_file(scratch / "config.toml"));
}

TEST(ConfigFile, ASaveKeepsAFileThatCouldNotBeReadAsBackup) {
    ScratchFolder scratch;
    const std::string user_file = "level = \"\xff\xfe\"\n";
    write_file(scratch / "config.toml", user_file);
    // load only warns about bytes that are not UTF-8, so the backup checked below can come from
    // nothing but the save.
    ASSERT_FALSE(load(scratch.path()).warnings.empty());

    ASSERT_TRUE(save(scratch.path(), AppConfig{}).has_value());
    EXPECT_EQ(read_file(scratch / "config.toml.bak"), user_file);
    EXPECT_EQ(load(scratch.path()).config, AppConfig{});

    // A readable file is simply replaced, and the backup stays as it was.
    AppConfig changed;
    // By now the live file is readable. If save made a backup every time, this second save would
    // overwrite the user's original bytes with the defaults.
    changed.power.poll_interval_s = 30;
    ASSERT_TRUE(save(scratch.path(), changed).has_value());
    EXPECT_EQ(read_file(scratch / "config.toml.bak"), user_file);
    EXPECT_EQ(load(scratch.path()).config, changed);
}

TEST(ConfigFile, SaveCreatesTheFolderAndLoadReadsBackWhatWasSaved) {
    ScratchFolder scratch;
    const fs::path folder = scratch / "a" / "b";
    AppConfig config;
    config.general.language = Language::En;
    // The backslashes must be escaped or quoted suitably in TOML, otherwise the path would not
    // read back the same.
    config.traffic.tier_c_usbpcap_path = R"(C:\Tools\USBPcapCMD.exe)";
    config.profiles.list.push_back({"mine", TrafficTier::C, false, true});
    // The active name must be in the list. Validation on load would otherwise replace it and add a
    // warning, and the comparison would fail.
    config.profiles.active = "mine";
    ASSERT_TRUE(save(folder, config).has_value());

    EXPECT_EQ(read_file(folder / "config.toml"), write_document(config).value());
    EXPECT_FALSE(fs::exists(folder / "config.toml.part"));
    const LoadOutcome outcome = load(folder);
    EXPECT_EQ(outcome.config, config);
    EXPECT_TRUE(outcome.warnings.empty());

    // A second round changes nothing.
    ASSERT_TRUE(save(folder, outcome.config).has_value());
    EXPECT_EQ(load(folder).config, config);
}

TEST(ConfigFile, AFailedRenameLeavesNoTemporaryFile) {
    ScratchFolder scratch;
    // A folder holding an entry cannot be replaced by renaming a file onto it. Unlike a pipe, it
    // is not moved to the backup name either, so save fails.
    fs::create_directories(scratch / "config.toml" / "in-the-way");
    const auto result = save(scratch.path(), AppConfig{});
    ASSERT_FALSE(result.has_value());
    // The detail is a variant, and get_if yields null for any other alternative, so the pointer is
    // asserted before it is used.
    const auto* io = std::get_if<ConfigError::Io>(&result.error().detail());
    ASSERT_NE(io, nullptr);
    // The error names the target of the rename, not the temporary file.
    EXPECT_EQ(io->path, scratch / "config.toml");
    EXPECT_TRUE(result.error().message().starts_with((scratch / "config.toml").string() + ": "))
        << result.error().message();
    EXPECT_FALSE(fs::exists(scratch / "config.toml.part"));
    EXPECT_TRUE(fs::exists(scratch / "config.toml" / "in-the-way"));
}

TEST(ConfigFile, AFailedOpenNamesTheTemporaryFileAndKeepsTheOldFile) {
    ScratchFolder scratch;
    ASSERT_TRUE(save(scratch.path(), AppConfig{}).has_value());
    const std::string before = read_file(scratch / "config.toml");
    // A link under this name is replaced by save, but a folder is not, so the temporary file
    // cannot be opened.
    fs::create_directories(scratch / "config.toml.part");

    AppConfig changed;
    changed.ui.telemetry_fps = 20;
    const auto result = save(scratch.path(), changed);
    ASSERT_FALSE(result.has_value());
    // Errors of this kind consist of the path and the system's reason, with no sentence to
    // translate, so both languages give the same text.
    EXPECT_EQ(result.error().text(UiLanguage::German), (scratch / "config.toml.part").string() + ": Is a directory");
    EXPECT_EQ(result.error().text(UiLanguage::English), (scratch / "config.toml.part").string() + ": Is a directory");
    EXPECT_EQ(read_file(scratch / "config.toml"), before);
}

TEST(ConfigFile, AFailedWriteKeepsTheOldFileAndRemovesTheTemporaryFile) {
    ScratchFolder scratch;
    AppConfig old_config;
    // Differs from the defaults saved below, so a file that was overwritten after all would not
    // equal the earlier bytes.
    old_config.power.poll_interval_s = 42;
    ASSERT_TRUE(save(scratch.path(), old_config).has_value());
    const std::string before = read_file(scratch / "config.toml");

    // A file-size limit makes the write fail even for root.
    const auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit previous{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
    rlimit tiny = previous;
    // Only the soft limit is lowered, so the process may raise it again without special rights.
    // Sixteen bytes are too few for the document, so the write fails although the file was opened.
    tiny.rlim_cur = 16;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
    const auto result = save(scratch.path(), AppConfig{});
    ::setrlimit(RLIMIT_FSIZE, &previous);
    // Limit and handler belong to the whole process. They are put back before the result is
    // asserted, because a failing ASSERT leaves the function at once and later tests would inherit
    // them.
    std::signal(SIGXFSZ, previous_handler);

    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(), (scratch / "config.toml.part").string() + ": File too large");
    EXPECT_EQ(read_file(scratch / "config.toml"), before);
    EXPECT_FALSE(fs::exists(scratch / "config.toml.part"));
}

TEST(ConfigFile, FolderThatIsAFileAndUnwritableTextsFail) {
    ScratchFolder scratch;
    write_file(scratch / "plain", "x");
    // The folder's path is taken by a regular file, so the error names the folder itself and not a
    // file inside it.
    const auto folder_error = save(scratch / "plain", AppConfig{});
    ASSERT_FALSE(folder_error.has_value());
    const auto* io = std::get_if<ConfigError::Io>(&folder_error.error().detail());
    ASSERT_NE(io, nullptr);
    EXPECT_EQ(io->path, scratch / "plain");

    AppConfig config;
    // A lead byte that needs a continuation byte which is not there, hence invalid UTF-8.
    config.database.path_override = "\xc3";
    const auto serialize = save(scratch.path(), config);
    ASSERT_FALSE(serialize.has_value());
    const auto* refused = std::get_if<ConfigError::Serialize>(&serialize.error().detail());
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(refused->error.kind(), FormatError::Kind::NotUtf8);
    EXPECT_EQ(refused->error.key(), "database.path_override");
    // Only the frame of the sentence is translated; the inner reason stays English in both
    // languages.
    EXPECT_EQ(serialize.error().text(UiLanguage::German),
              "Konfiguration nicht serialisierbar: the text of database.path_override is not valid UTF-8");
    EXPECT_EQ(serialize.error().text(UiLanguage::English),
              "Configuration cannot be serialized: the text of database.path_override is not valid UTF-8");
    // A refused text must leave no trace in the folder, neither a temporary file nor a live one.
    EXPECT_FALSE(fs::exists(scratch / "config.toml.part"));
    EXPECT_FALSE(fs::exists(scratch / "config.toml"));
}

}  // namespace config_file_test_cases
}  // namespace
