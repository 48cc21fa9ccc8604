#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>

#include "kalvera/config/folders.hpp"
#include "kalvera/config/language.hpp"
#include "kalvera_testing/log_capture.hpp"

namespace {
namespace config_folders_test_cases {

namespace fs = std::filesystem;
using kalvera::config::FolderSources;
using kalvera_core::config::Language;
using kalvera_i18n::UiLanguage;

// The map moves into the closure, so the returned function owns its values and can outlive this
// call. A name absent from the map gives nullopt, while an entry with "" gives an empty string;
// the folder cases cover both.
std::function<std::optional<std::string>(const char*)> env_of(std::map<std::string, std::string> values) {
    return [values = std::move(values)](const char* name) -> std::optional<std::string> {
        const auto it = values.find(name);
        if (it == values.end()) return std::nullopt;
        return it->second;
    };
}

class ConfigFolders : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "kalvera-folders-test-XXXXXX").string();
        // `mkdtemp` writes the chosen name over the X's in place, so `temp_` may take `pattern`
        // only after this call.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        temp_ = pattern;
    }
    void TearDown() override {
        // With the error_code overload a failed removal does not throw out of the teardown.
        std::error_code ignored;
        fs::remove_all(temp_, ignored);
    }

    // Neither the environment nor the account names a home here, which leaves `config_directory`
    // only the temporary folder.
    FolderSources without_home() const {
        return FolderSources{env_of({}), [] { return std::optional<std::string>(); }, temp_};
    }

    // Compares whole records, so a warning with other text or added fields would not be counted.
    std::size_t warnings_about_missing_folder() const {
        return static_cast<std::size_t>(
            std::ranges::count(log_.records(), "kein Konfigurationsordner — Einstellungen bleiben flüchtig"));
    }

    fs::path temp_;
    kalvera_testing::LogCapture log_;
};

TEST_F(ConfigFolders, PerUserFolderFollowsTheXdgBaseDirectories) {
    const auto none = [] { return std::optional<std::string>(); };
    const auto passwd = [] { return std::optional<std::string>("/home/from-passwd"); };
    struct Case {
        std::map<std::string, std::string> env;
        bool account;
        fs::path expected;
    };
    // An absolute XDG_CONFIG_HOME wins over HOME; a relative or empty one is passed over for
    // `.config` below HOME. The account's home is expected where HOME is missing or empty.
    const Case cases[] = {
        {{{"XDG_CONFIG_HOME", "/xdg"}, {"HOME", "/home/u"}}, false, "/xdg/org.kalvera.kalvera"},
        {{{"XDG_CONFIG_HOME", "relative"}, {"HOME", "/home/u"}}, false, "/home/u/.config/org.kalvera.kalvera"},
        {{{"XDG_CONFIG_HOME", ""}, {"HOME", "/home/u"}}, false, "/home/u/.config/org.kalvera.kalvera"},
        {{}, true, "/home/from-passwd/.config/org.kalvera.kalvera"},
        {{{"HOME", ""}}, true, "/home/from-passwd/.config/org.kalvera.kalvera"},
    };
    for (const Case& c : cases) {
        // The two lambdas have different types, so both are wrapped in `std::function` to give the
        // conditional one common type.
        FolderSources sources{env_of(c.env), c.account ? std::function(passwd) : std::function(none), temp_};
        EXPECT_EQ(kalvera::config::config_directory(sources), c.expected) << c.expected;
    }
    EXPECT_EQ(warnings_about_missing_folder(), 0u);
    // As long as a home is known, nothing may be created in the temporary folder.
    EXPECT_TRUE(fs::is_empty(temp_));
}

TEST_F(ConfigFolders, DataFolderFollowsXdgDataHomeAndHasNoFallback) {
    const auto none = [] { return std::optional<std::string>(); };
    const auto passwd = [] { return std::optional<std::string>("/home/from-passwd"); };
    struct Case {
        std::map<std::string, std::string> env;
        bool account;
        std::optional<fs::path> expected;
    };
    // Unlike the configuration folder, this one may be absent: a relative HOME or no home at all,
    // with no account to ask, must give nullopt and not a temporary folder.
    const Case cases[] = {
        {{{"XDG_DATA_HOME", "/data"}, {"HOME", "/home/u"}}, false, "/data/org.kalvera.kalvera"},
        {{{"XDG_DATA_HOME", "rel"}, {"HOME", "/home/u"}}, false, "/home/u/.local/share/org.kalvera.kalvera"},
        {{}, true, "/home/from-passwd/.local/share/org.kalvera.kalvera"},
        {{{"HOME", "relative"}}, false, std::nullopt},
        {{}, false, std::nullopt},
    };
    for (const Case& c : cases) {
        FolderSources sources{env_of(c.env), c.account ? std::function(passwd) : std::function(none), temp_};
        EXPECT_EQ(kalvera::config::data_directory(sources), c.expected);
    }
    EXPECT_TRUE(fs::is_empty(temp_));
}

TEST_F(ConfigFolders, WithoutHomeAPrivateTemporaryFolderIsUsedAndTheWarningLogged) {
    const fs::path folder = kalvera::config::config_directory(without_home());
    EXPECT_EQ(folder, temp_ / "Kalvera");
    struct stat st {};
    // `lstat` does not follow links, so a symbolic link at this path would fail the directory
    // check below instead of passing as its target.
    ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The mask drops the file type bits and leaves the permissions: access for the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // The second call meets the folder made by the first and must accept it, not move on to
    // another name.
    EXPECT_EQ(kalvera::config::config_directory(without_home()), folder);
    // Said on every call; the same warning again within the minute is counted, not written.
    EXPECT_EQ(warnings_about_missing_folder(), 1u);
}

TEST_F(ConfigFolders, OurOwnFolderWithLooseRightsIsTightened) {
    fs::create_directory(temp_ / "Kalvera");
    // Set with `chmod` because the mode given at creation is cut down by the umask; this way the
    // folder really starts at 0777.
    ASSERT_EQ(::chmod((temp_ / "Kalvera").c_str(), 0777), 0);
    EXPECT_EQ(kalvera::config::config_directory(without_home()), temp_ / "Kalvera");
    struct stat st {};
    ASSERT_EQ(::lstat((temp_ / "Kalvera").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(ConfigFolders, APlantedLinkIsNeverUsed) {
    fs::create_directory(temp_ / "elsewhere");
    // The link leads to a real directory of the same user, so a check that followed it would find
    // nothing to object to.
    fs::create_directory_symlink(temp_ / "elsewhere", temp_ / "Kalvera");
    const fs::path folder = kalvera::config::config_directory(without_home());
    EXPECT_NE(folder, temp_ / "Kalvera");
    EXPECT_EQ(folder.parent_path(), temp_);
    // Only the prefix is compared; the rest of the name is left open.
    EXPECT_TRUE(folder.filename().string().starts_with("Kalvera-"));
    struct stat st {};
    ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // The fresh folder stays the answer for the rest of the run.
    EXPECT_EQ(kalvera::config::config_directory(without_home()), folder);
    // Shows that nothing was written through the link.
    EXPECT_TRUE(fs::is_empty(temp_ / "elsewhere"));
}

TEST_F(ConfigFolders, AFolderOfAnotherUserIsNeverUsed) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand a folder to another user";
    fs::create_directory(temp_ / "Kalvera");
    // From here on the owner differs from the effective user, which is root in this test.
    ASSERT_EQ(::chown((temp_ / "Kalvera").c_str(), 65534, 65534), 0);
    const fs::path folder = kalvera::config::config_directory(without_home());
    EXPECT_NE(folder, temp_ / "Kalvera");
    EXPECT_EQ(folder.parent_path(), temp_);
}

TEST(ConfigLanguage, WordsAndPreferredLanguages) {
    EXPECT_EQ(kalvera::config::language_for(Language::De, {"en_US"}), UiLanguage::German);
    EXPECT_EQ(kalvera::config::language_for(Language::En, {"de_DE"}), UiLanguage::English);
    // With `System` the first entry decides: "DE-at" counts as German despite its case and hyphen,
    // while "fr_FR" gives English although "de" follows it. An empty list gives English as well.
    EXPECT_EQ(kalvera::config::language_for(Language::System, {"DE-at", "en"}), UiLanguage::German);
    EXPECT_EQ(kalvera::config::language_for(Language::System, {"fr_FR", "de"}), UiLanguage::English);
    EXPECT_EQ(kalvera::config::language_for(Language::System, {}), UiLanguage::English);

    using List = std::vector<std::string>;
    EXPECT_EQ(kalvera::config::preferred_languages(env_of({{"LANG", "de_DE.UTF-8"}})), List{"de_DE.UTF-8"});
    // The empty part between the two colons is dropped. LC_MESSAGES then adds "de_AT" and hides
    // LANG, so "fr_FR" does not appear.
    EXPECT_EQ(kalvera::config::preferred_languages(
                  env_of({{"LANGUAGE", "en_GB::de"}, {"LC_MESSAGES", "de_AT"}, {"LANG", "fr_FR"}})),
              (List{"en_GB", "de", "de_AT"}));
    EXPECT_EQ(kalvera::config::preferred_languages(env_of({{"LC_ALL", "de_CH"}, {"LC_MESSAGES", "en_US"}})),
              List{"de_CH"});
    // With the C locale in force, LANGUAGE is ignored too, so the list is empty in spite of its
    // "de".
    EXPECT_TRUE(kalvera::config::preferred_languages(env_of({{"LANGUAGE", "de"}, {"LANG", "C.UTF-8"}})).empty());
    EXPECT_TRUE(kalvera::config::preferred_languages(env_of({})).empty());
}

}  // namespace config_folders_test_cases
}  // namespace
