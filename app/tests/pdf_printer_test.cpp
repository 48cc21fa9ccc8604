// The parts of the PDF printer that need no display: the staged page and the
// load policy written into it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <sys/stat.h>

#include "kalvera/export/pdf_printer.hpp"
#include "test_support.hpp"

namespace {
namespace pdf_printer_test_cases {

namespace fs = std::filesystem;
using kalvera::export_pdf::StagedPage;
using kalvera::export_pdf::with_load_policy;

TEST(PdfStaging, ThePageLiesAloneInAPrivateFolderThatGoesWithIt) {
    // Declared outside the block so that the paths can still be checked after the staged page is
    // destroyed.
    fs::path folder;
    fs::path file;
    {
        auto staged = StagedPage::stage("<!DOCTYPE html><html><head><title>t</title></head><body>x</body></html>");
        ASSERT_TRUE(staged) << staged.error();
        folder = staged->folder();
        file = staged->file();
        struct stat info {};
        // lstat does not follow symbolic links, so a link in place of the folder or file would
        // fail the type checks.
        ASSERT_EQ(::lstat(folder.c_str(), &info), 0);
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        // The mask also covers the setuid, setgid and sticky bits, so none of these may be set
        // either.
        EXPECT_EQ(info.st_mode & 07777, 0700u);
        ASSERT_EQ(::lstat(file.c_str(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode));
        EXPECT_EQ(info.st_mode & 07777, 0600u);
        EXPECT_EQ(file.parent_path(), folder);
        EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
        EXPECT_NE(kalvera::testing::read_file(file).find("Content-Security-Policy"), std::string::npos);

        // Two pages never share a folder.
        auto other = StagedPage::stage("<p>y</p>");
        // Both pages are alive here, so the folders are compared while they exist side by side.
        ASSERT_TRUE(other);
        EXPECT_NE(other->folder(), folder);
    }
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(fs::exists(folder));
}

// A policy in a meta element does not govern what precedes it, so it must stand before any style
// or other content. It goes behind the opening head tag in whatever letter case, else behind the
// doctype, else at the very start. <header> must not be mistaken for <head>.
TEST(PdfStaging, ThePolicyComesFirstInTheHead) {
    // Only the beginning of the policy is compared; its later directives are not checked here.
    const std::string policy_start = "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none';";
    struct Case {
        std::string html;
        std::string before;  // what precedes the policy
    };
    const std::vector<Case> cases = {
        {"<!DOCTYPE html><html lang=\"de\"><head><meta charset=\"utf-8\"><style>p{}</style></head>",
         "<!DOCTYPE html><html lang=\"de\"><head>"},
        {"<!doctype html><HTML><HEAD lang=x>t</HEAD>", "<!doctype html><HTML><HEAD lang=x>"},
        {"<!DOCTYPE html><p>no head</p>", "<!DOCTYPE html>"},
        {"<!DOCTYPE html><body><header>h</header></body>", "<!DOCTYPE html>"},
        {"<p>bare</p>", ""},
    };
    for (const auto& c : cases) {
        const std::string out = with_load_policy(c.html);
        EXPECT_TRUE(out.starts_with(c.before + policy_start)) << out;
        EXPECT_EQ(out.size() > c.html.size(), true);
    }
}

}  // namespace pdf_printer_test_cases
}  // namespace
