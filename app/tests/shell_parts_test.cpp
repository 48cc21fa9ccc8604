// The desktop shell's parts that need no window: the autostart entry, the
// window-state file, the tray's menu and tooltip, the icon.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "kalvera/shell/autostart.hpp"
#include "shell/icon.hpp"
#include "shell/tray_menu.hpp"
#include "shell/window_state.hpp"

namespace {
namespace shell_parts_test_cases {

namespace fs = std::filesystem;
using namespace kalvera::shell;
using kalvera_i18n::UiLanguage;

// Checks the parts of the desktop shell that work without a display by calling them directly and
// comparing what they return or leave on disk. The autostart and window-state tests work on real
// files, each in its own folder under the system's temporary directory, named with the process id
// and a test-specific suffix. The folder is emptied and created anew before use, so leftovers of
// an aborted run cannot affect the counts of directory entries. Those tests remove their folder as
// their last step, which a failed ASSERT skips. The menu, tooltip and icon tests touch no files
// and compare plain return values.
fs::path scratch(const std::string& name) {
    fs::path dir = fs::temp_directory_path() / ("kalvera-shell-" + std::to_string(::getpid()) + "-" + name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// Binary mode keeps the bytes as written, so line ends can be matched exactly. A file that cannot
// be opened comes back as empty text, the same as an empty one.
std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(Autostart, ExecLineQuotesThePathAsTheDesktopEntryRulesWant) {
    struct Case {
        const char* path;
        const char* exec;  // as written in the file
    };
    // Inside quotes: \" \` \$ \\ ; then every backslash doubled for the string value; % as %%.
    const Case cases[] = {
        {"/usr/bin/kalvera", R"("/usr/bin/kalvera" --minimized)"},
        {"/home/a b/kalvera", R"("/home/a b/kalvera" --minimized)"},
        {"/opt/x\"y/kalvera", R"("/opt/x\\"y/kalvera" --minimized)"},
        {"/opt/$HOME/`id`/kalvera", R"("/opt/\\$HOME/\\`id\\`/kalvera" --minimized)"},
        {"/opt/back\\slash/kalvera", R"("/opt/back\\\\slash/kalvera" --minimized)"},
        {"/opt/100%/kalvera", R"("/opt/100%%/kalvera" --minimized)"},
        {"/opt/it's;&|<>~*?#()/kalvera", R"("/opt/it's;&|<>~*?#()/kalvera" --minimized)"},
    };
    // The two escaping steps add up. A single backslash in the path becomes two inside the quotes,
    // and doubling each of those for the string value gives four in the file. A dollar sign gains
    // one backslash, which is then doubled to two. Spaces, semicolons and the other shell
    // characters need nothing beyond the surrounding quotes.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto exec = autostart::exec_line(c.path);
        ASSERT_TRUE(exec) << exec.error().message();
        EXPECT_EQ(*exec, c.exec);
    }
}

TEST(Autostart, PathsThatCannotBeACommandAreRefused) {
    // The first two paths are relative, the last two absolute but with a control character in
    // them. Both groups must end in the same error kind.
    for (const char* path : {"kalvera", "bin/kalvera", "/opt/new\nline/kalvera", "/opt/tab\t/kalvera"}) {
        SCOPED_TRACE(path);
        const auto exec = autostart::exec_line(path);
        ASSERT_FALSE(exec);
        EXPECT_EQ(exec.error().kind, autostart::AutostartError::Kind::BadPath);
        EXPECT_FALSE(exec.error().text(UiLanguage::English).empty());
    }
}

TEST(Autostart, EnableWritesTheEntryWholeAndDisableRemovesIt) {
    const fs::path dir = scratch("autostart");
    // Neither config nor autostart exists yet, so enable has to create the missing parent folders
    // itself.
    const fs::path entry = dir / "config" / "autostart" / "org.kalvera.kalvera.desktop";
    EXPECT_FALSE(autostart::is_enabled(entry));
    EXPECT_TRUE(autostart::disable(entry)) << "removing an absent entry is no error";

    ASSERT_TRUE(autostart::enable(entry, "/opt/Kal vera/kalvera"));
    EXPECT_TRUE(autostart::is_enabled(entry));
    const std::string text = read(entry);
    EXPECT_TRUE(text.starts_with("[Desktop Entry]\n")) << text;
    EXPECT_NE(text.find("\nType=Application\n"), std::string::npos) << text;
    // The leading and trailing newlines in the search text pin the Exec line as a whole line, with
    // nothing before or after it.
    EXPECT_NE(text.find("\nExec=\"/opt/Kal vera/kalvera\" --minimized\n"), std::string::npos) << text;
    // Nothing but the entry is left in the folder (no temporary file).
    EXPECT_EQ(std::distance(fs::directory_iterator(entry.parent_path()), fs::directory_iterator()), 1);

    // Writing again replaces the file whole.
    ASSERT_TRUE(autostart::enable(entry, "/usr/bin/kalvera"));
    EXPECT_EQ(read(entry).find("Kal vera"), std::string::npos);

    // An entry the user turned off in the session settings counts as off.
    std::ofstream(entry, std::ios::app) << "Hidden=true\n";
    // The file still exists here, so is_enabled must look at the contents and not just at the
    // path. The temporary stream above is destroyed at the end of its statement, which flushes the
    // added line before this read.
    EXPECT_FALSE(autostart::is_enabled(entry));

    ASSERT_TRUE(autostart::disable(entry));
    EXPECT_FALSE(fs::exists(entry));
    fs::remove_all(dir);
}

TEST(Autostart, AFailedWriteIsReportedAndLeavesNoTemporaryFile) {
    const fs::path dir = scratch("autostart-blocked");
    // A folder where the entry should be: the final rename cannot replace it.
    const fs::path entry = dir / "org.kalvera.kalvera.desktop";
    // The child folder keeps the blocking directory non-empty, so it cannot be replaced as an
    // empty one might be.
    fs::create_directories(entry / "inside");
    const auto result = autostart::enable(entry, "/usr/bin/kalvera");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, autostart::AutostartError::Kind::Write);
    EXPECT_NE(result.error().os_code, 0);
    EXPECT_NE(result.error().text(UiLanguage::German).find("org.kalvera.kalvera.desktop"), std::string::npos);
    // The one entry left is the blocking folder itself; a leftover temporary file would make it
    // two.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
    fs::remove_all(dir);
}

TEST(WindowStateFile, RoundTripAndRefusedContents) {
    // The values run width, height, x, y, maximized, fullscreen. The negative y must survive the
    // round trip, since a window can lie above the origin of the desktop.
    const WindowState state{1500, 950, 12, -40, true, false};
    const auto back = parse_window_state(window_state_json(state));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->width, 1500);
    EXPECT_EQ(back->height, 950);
    EXPECT_EQ(back->x, 12);
    EXPECT_EQ(back->y, -40);
    EXPECT_TRUE(back->maximized);
    EXPECT_FALSE(back->fullscreen);

    // In order: no text, the wrong JSON type, no sizes, a zero width, a missing height, a width
    // given as a string, and a width beyond the accepted range. Each must give no state at all,
    // not a partly filled one.
    for (const char* text : {"", "[]", "{}", R"({"width":0,"height":900})", R"({"width":1440})",
                             R"({"width":"1440","height":900})", R"({"width":99999999,"height":900})"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(parse_window_state(text));
    }
    // A position with only one coordinate is no position.
    const auto half = parse_window_state(R"({"width":1440,"height":900,"x":5})");
    // The lone x costs only the position; the valid size still makes the state usable.
    ASSERT_TRUE(half);
    EXPECT_FALSE(half->x);
    EXPECT_FALSE(half->y);
}

TEST(WindowStateFile, RestoreFitsTheMinimumAndFallsBackToTheDefault) {
    // The arguments after the state are the default size, then the minimum size. Without a saved
    // state the default is used and the position stays unset.
    const auto fallback = restore_window_state(std::nullopt, 1440, 900, 1280, 800);
    EXPECT_EQ(fallback.width, 1440);
    EXPECT_EQ(fallback.height, 900);
    EXPECT_FALSE(fallback.x);

    // A saved size below the minimum is raised to the minimum, not reset to the default: 1000 by
    // 600 becomes 1280 by 800, not 1440 by 900. The saved position is kept.
    const auto small = restore_window_state(WindowState{1000, 600, 3, 4, false, false}, 1440, 900, 1280, 800);
    EXPECT_EQ(small.width, 1280);
    EXPECT_EQ(small.height, 800);
    EXPECT_EQ(small.x, 3);

    const fs::path dir = scratch("window-state");
    EXPECT_FALSE(load_window_state(dir));
    // The nested folder does not exist yet, so saving must create it. Both coordinates are left
    // unset, which must not stop the file from loading again.
    ASSERT_TRUE(save_window_state(dir / "nested", WindowState{1600, 1000, std::nullopt, std::nullopt, false, true}));
    const auto loaded = load_window_state(dir / "nested");
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->width, 1600);
    EXPECT_TRUE(loaded->fullscreen);
    fs::remove_all(dir);
}

TEST(TrayMenu, EntriesInOrderWithEventsNewestFirst) {
    // Events are passed oldest first, and the menu turns them round.
    const std::vector<std::string> events = {"a: angesteckt", "b: abgezogen", "c: wieder da"};
    const auto menu = tray_menu(UiLanguage::German, false, events);
    ASSERT_EQ(menu.size(), 5u);
    EXPECT_EQ(menu[0].id, "tray.open");
    EXPECT_EQ(menu[0].label, "Öffnen");
    EXPECT_EQ(menu[1].id, "tray.pause");
    EXPECT_EQ(menu[1].label, "Überwachung pausieren");
    EXPECT_EQ(menu[2].label, "Letzte Ereignisse");
    ASSERT_EQ(menu[2].children.size(), 3u);
    // The number in the id counts from the newest event: tray.event.0 carries events[2], and
    // tray.event.2 carries events[0]. The entries are disabled because they are there to be read,
    // not chosen.
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(menu[2].children[i].id, "tray.event." + std::to_string(i));
        EXPECT_EQ(menu[2].children[i].label, events[2 - i]);
        EXPECT_FALSE(menu[2].children[i].enabled);
    }
    EXPECT_TRUE(menu[3].separator);
    EXPECT_EQ(menu[4].id, "tray.quit");
    EXPECT_EQ(menu[4].label, "Beenden");

    const auto english = tray_menu(UiLanguage::English, true, {});
    EXPECT_EQ(english[0].label, "Open");
    EXPECT_EQ(english[1].label, "Resume monitoring");
    EXPECT_EQ(english[2].label, "Recent events");
    // With no events the submenu still holds one disabled placeholder, so it never opens empty.
    ASSERT_EQ(english[2].children.size(), 1u);
    EXPECT_EQ(english[2].children[0].id, "tray.event.none");
    EXPECT_EQ(english[2].children[0].label, "no events yet");
    EXPECT_FALSE(english[2].children[0].enabled);
    EXPECT_EQ(english[4].label, "Quit");
    EXPECT_EQ(tray_menu(UiLanguage::German, true, {})[1].label, "Überwachung fortsetzen");
    EXPECT_EQ(tray_menu(UiLanguage::German, false, {})[2].children[0].label, "noch keine Ereignisse");
}

TEST(TrayMenu, Tooltip) {
    EXPECT_EQ(tray_tooltip(UiLanguage::German, 0, false), "Kalvera — 0 Geräte");
    EXPECT_EQ(tray_tooltip(UiLanguage::German, 12, true), "Kalvera — 12 Geräte (Überwachung pausiert)");
    EXPECT_EQ(tray_tooltip(UiLanguage::English, 3, false), "Kalvera — 3 devices");
    EXPECT_EQ(tray_tooltip(UiLanguage::English, 3, true), "Kalvera — 3 devices (monitoring paused)");
}

TEST(WindowIcon, IsDrawnWithATransparentCornerAndAnOpaqueMiddle) {
    const auto rgba = window_icon_rgba();
    // Four bytes per pixel in the order red, green, blue, alpha. The size is asserted first
    // because the checks below index straight into the buffer.
    ASSERT_EQ(rgba.size(), static_cast<std::size_t>(kIconSize * kIconSize * 4));
    EXPECT_EQ(rgba[3], 0) << "corner alpha";
    // Byte offset of the pixel in row 16, column 16: whole rows first, then the column, times four
    // bytes. Its alpha is the fourth byte, hence the added 3.
    const std::size_t middle = (16 * kIconSize + 16) * 4;
    EXPECT_EQ(rgba[middle + 3], 255);
    std::set<std::uint32_t> colours;
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
        // Packs red, green and blue into one number and leaves alpha out, so pixels that differ
        // only in opacity count as one colour.
        colours.insert(rgba[i] << 16 | rgba[i + 1] << 8 | rgba[i + 2]);
    }
    // At least three distinct colours are needed, so a plain shape on a plain ground would not
    // pass.
    EXPECT_GT(colours.size(), 2u);
}

}  // namespace shell_parts_test_cases
}  // namespace
