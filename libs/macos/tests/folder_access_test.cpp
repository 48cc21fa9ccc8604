// Folder bookmarks: what they remember, and that opening one notices a folder
// that is no longer the one the user picked.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "kalvera_i18n/language.hpp"
#include "kalvera_macos/folder_access.hpp"

namespace {
namespace folder_access_test_cases {

namespace fs = std::filesystem;
using namespace kalvera_macos::folder_access;

// A fresh directory for each test, removed with its contents at the end of the scope. The
// destructor also sets the language back to German, so a test that switches to English needs a
// Folder to undo it, even when an ASSERT returns early.
class Folder {
public:
    Folder() {
        std::string pattern = (fs::temp_directory_path() / "kalvera-bookmark-test-XXXXXX").string();
        // mkdtemp writes the generated name over the six X characters, so it needs a writable
        // buffer, and the path is copied only after the call.
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
        path_ = pattern;
    }
    ~Folder() {
        std::error_code ignored;
        // The overload with an error code does not report a failed removal by throwing, which
        // would end the program when it left a destructor.
        fs::remove_all(path_, ignored);
        kalvera_i18n::set_language(kalvera_i18n::UiLanguage::German);
    }
    [[nodiscard]] const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// What counts is whether the variable exists, not its value. It is removed first because the
// environment running the tests may have set it, and removed again so that later tests do not
// inherit it.
TEST(FolderAccess, SandboxFollowsTheVariableEvenWhenEmpty) {
    ::unsetenv("APP_SANDBOX_CONTAINER_ID");
    EXPECT_FALSE(is_sandboxed());
    ::setenv("APP_SANDBOX_CONTAINER_ID", "", 1);
    EXPECT_TRUE(is_sandboxed());
    ::unsetenv("APP_SANDBOX_CONTAINER_ID");
}

TEST(FolderAccess, APickedFolderOpensAgainWithItsPath) {
    Folder root;
    const fs::path picked = root.path() / "Berichte";
    fs::create_directory(picked);
    auto bytes = create_bookmark(picked.string());
    ASSERT_TRUE(bytes) << bytes.error();
    auto opened = open_bookmark(*bytes);
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(opened->path, picked.string());
    // The result carries the access as well as the path, and the access must already be started
    // when the bookmark opens.
    EXPECT_TRUE(opened->access.started());
    EXPECT_FALSE(opened->stale);
}

// A bookmark stands for one particular folder, not for whatever lies at its path. The same bytes
// are opened after each change on disk, so the results differ only because of what is there.
TEST(FolderAccess, OpeningRefusesWhatIsNoLongerThePickedFolder) {
    kalvera_i18n::set_language(kalvera_i18n::UiLanguage::English);
    Folder root;
    const fs::path picked = root.path() / "Berichte";
    fs::create_directory(picked);
    const auto bytes = create_bookmark(picked.string()).value();
    const std::string prefix = "The remembered folder access is no longer valid: ";

    // Replaced by a new folder of the same name.
    fs::rename(picked, root.path() / "old");
    // The old folder still exists under another name while this one is created, so the two cannot
    // share an inode number.
    fs::create_directory(picked);
    auto replaced = open_bookmark(bytes);
    ASSERT_FALSE(replaced);
    EXPECT_EQ(replaced.error(), prefix + "\"" + picked.string() + "\" is no longer the folder that was picked");

    // Replaced by a link to another folder.
    fs::remove(picked);
    // The link leads to an existing directory, so a check that merely followed the path would find
    // a folder and accept it.
    fs::create_directory_symlink(root.path(), picked);
    EXPECT_FALSE(open_bookmark(bytes));

    // The original back in place opens again; gone, it does not.
    fs::remove(picked);
    // A rename keeps the folder's identity, so the unchanged bytes are valid again. Refusing a
    // bookmark does not use it up.
    fs::rename(root.path() / "old", picked);
    EXPECT_TRUE(open_bookmark(bytes));
    fs::remove(picked);
    auto gone = open_bookmark(bytes);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error(), prefix + "No such file or directory");

    // Empty input, two bytes and forty equal bytes must all end in the same message, whatever
    // their length. The last vector uses parentheses for "forty times K"; braces would make a
    // vector of two elements.
    for (const std::vector<std::uint8_t>& junk :
         {std::vector<std::uint8_t>{}, std::vector<std::uint8_t>{0x0a, 0xff}, std::vector<std::uint8_t>(40, 'K')}) {
        auto read = open_bookmark(junk);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error(), prefix + "not a folder bookmark of this program");
    }
}

TEST(FolderAccess, OnlyExistingAbsoluteFoldersCanBeRemembered) {
    Folder root;
    const fs::path file = root.path() / "file.txt";
    std::ofstream(file) << "x";
    kalvera_i18n::set_language(kalvera_i18n::UiLanguage::German);
    // The sentence around the reason follows the language, while the system's own reason stays in
    // English.
    EXPECT_EQ(create_bookmark(file.string()).error(),
              "Die Freigabe für \u201e" + file.string() + "\u201c ließ sich nicht merken: Not a directory");
    kalvera_i18n::set_language(kalvera_i18n::UiLanguage::English);
    // The reason given is the form of the path, not a missing folder, so a relative path is
    // refused whether or not it exists.
    EXPECT_EQ(create_bookmark("relative/dir").error(),
              "The access to \"relative/dir\" could not be remembered: not an absolute path");
    EXPECT_FALSE(create_bookmark((root.path() / "missing").string()));
}

}  // namespace folder_access_test_cases
}  // namespace
