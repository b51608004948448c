// The application catalogue: desktop entries parsed as the XDG rules say,
// looked up by id and by file, and matched against the client windows on the
// test display.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/desktop/XdgAppCatalog.h"
#include "platform/desktop/X11Workspace.h"
#include "support/DisplayTurn.h"
#include "support/TempHome.h"
#include "support/TestFieldApp.h"
#include "support/TestSupport.h"
#include "support/platform/FakeAppCatalog.h"

// Last: Xlib's macros would break the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "support/TestDisplay.h"

namespace sayloom {
namespace {

namespace fs = std::filesystem;

// Each row gives a desktop entry's text, the locale to read it in, and the fields expected; the
// rows expect Name[zh] for zh_TW, Name[sr@latin] over Name[sr], the unlocalised name when no key
// matches, and Hidden=1 not to count as hidden.
TEST(DesktopEntry, ParsingTable) {
  struct Case {
    const char* text;
    const char* locale;
    bool parsed;
    const char* type;
    const char* name;
    const char* wmClass;
    bool noDisplay, hidden, displayable;
  };
  const Case cases[] = {
      {"[Desktop Entry]\nType=Application\nName=Editor\n", "C", true, "Application", "Editor", "", false, false, true},
      // The best locale key wins whatever the order of the lines.
      {"[Desktop Entry]\nName[zh]=编辑\nName=Editor\nName[zh_CN]=编辑器\nType=Application\n", "zh_CN.UTF-8", true,
       "Application", "编辑器", "", false, false, true},
      {"[Desktop Entry]\nType=Application\nName=Editor\nName[zh]=编辑\n", "zh_TW.UTF-8", true, "Application", "编辑",
       "", false, false, true},
      {"[Desktop Entry]\nType=Application\nName=Editor\nName[sr@latin]=Urednik\nName[sr]=Уредник\n", "sr_RS@latin",
       true, "Application", "Urednik", "", false, false, true},
      {"[Desktop Entry]\nType=Application\nName=Editor\nName[de]=Bearbeiter\n", "en_US.UTF-8", true, "Application",
       "Editor", "", false, false, true},
      // Spaces around "=", comments, escapes, a class and the flags.
      {"# made by hand\n[Desktop Entry]\n Type = Application \nName=Two\\sWords\\\\\nStartupWMClass=Gedit\n"
       "NoDisplay=true\n",
       "C", true, "Application", "Two Words\\", "Gedit", true, false, false},
      {"[Desktop Entry]\nType=Application\nName=Gone\nHidden=true\n", "C", true, "Application", "Gone", "", false,
       true, false},
      {"[Desktop Entry]\nType=Application\nName=Flag\nNoDisplay=false\nHidden=1\n", "C", true, "Application", "Flag",
       "", false, false, true},
      // Links and nameless entries are not listed; actions do not overwrite the entry.
      {"[Desktop Entry]\nType=Link\nName=Site\n", "C", true, "Link", "Site", "", false, false, false},
      {"[Desktop Entry]\nType=Application\n", "C", true, "Application", "", "", false, false, false},
      {"[Desktop Entry]\nType=Application\nName=Main\n[Desktop Action new]\nName=New Window\n", "C", true,
       "Application", "Main", "", false, false, true},
      {"Type=Application\nName=Loose\n", "C", false, "", "", "", false, false, false},
      {"[Desktop Entry]\r\nType=Application\r\nName=Windows lines\r\n", "C", true, "Application", "Windows lines", "",
       false, false, true},
  };
  // Rows expected not to parse check nothing further; a wrong parse result stops the whole loop
  // through ASSERT.
  for (const auto& c : cases) {
    auto entry = parseDesktopEntry(c.text, c.locale);
    ASSERT_EQ(entry.has_value(), c.parsed) << c.text;
    if (!entry) continue;
    EXPECT_EQ(entry->type, c.type) << c.text;
    EXPECT_EQ(entry->name, c.name) << c.text;
    EXPECT_EQ(entry->startupWMClass, c.wmClass) << c.text;
    EXPECT_EQ(entry->noDisplay, c.noDisplay) << c.text;
    EXPECT_EQ(entry->hidden, c.hidden) << c.text;
    EXPECT_EQ(entry->displayable(), c.displayable) << c.text;
  }
}

// Creates parent folders first so nested paths such as applications/kde4 can be written.
void writeFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// Each entry also carries a zh_CN name ending in "中文", so a catalogue built for zh_CN.UTF-8 shows
// whether the localised name was chosen.
std::string entryText(const std::string& name, const std::string& extra = "") {
  return "[Desktop Entry]\nType=Application\nName=" + name + "\nName[zh_CN]=" + name + "中文\n" + extra;
}

// Entries in the user's folder and two system folders.
class XdgAppCatalogTest : public test::TempHomeTest {
 protected:
  void SetUp() override {
    system1 = tempHome.root() / "system1";
    system2 = tempHome.root() / "system2";
    // system1 comes before system2 in the list, with a relative entry between them; the gedit
    // checks rely on that order.
    dirs.emplace("XDG_DATA_DIRS", system1.string() + ":relative/ignored:" + system2.string());
    // The user's own entries, under the temporary home's data folder.
    user = tempHome.dataHome() / "applications";
  }
  fs::path system1, system2, user;
  std::optional<test::ScopedEnv> dirs;
};

TEST_F(XdgAppCatalogTest, FindsEntriesByIdAndFiles) {
  writeFile(system1 / "applications/gedit.desktop", entryText("Text Editor"));
  writeFile(system2 / "applications/gedit.desktop", entryText("Shadowed Editor"));
  writeFile(system2 / "applications/code.desktop", entryText("Visual Code", "StartupWMClass=Code\n"));
  writeFile(system2 / "applications/kde4/kate.desktop", entryText("Kate"));
  writeFile(system2 / "applications/helper.desktop", entryText("Helper", "NoDisplay=true\n"));
  // The user's hidden entry removes the system one.
  writeFile(user / "removed.desktop", entryText("Removed", "Hidden=true\n"));
  writeFile(system1 / "applications/removed.desktop", entryText("Still There"));
  writeFile(system1 / "applications/site.desktop", "[Desktop Entry]\nType=Link\nName=Site\nURL=https://x\n");
  writeFile(system1 / "applications/notes.txt", entryText("Not An Entry"));

  // gedit exists in both system folders, and the expected desktop file is the one in system1, the
  // earlier folder.
  XdgAppCatalog catalog("zh_CN.UTF-8");
  auto gedit = catalog.findInstalled("gedit");
  ASSERT_TRUE(gedit);
  EXPECT_EQ(*gedit, (InstalledApplication{"gedit", "Text Editor中文", (system1 / "applications/gedit.desktop").string()}));
  // Letter case aside; a known class maps to its bundle identifier.
  ASSERT_TRUE(catalog.findInstalled("GEDIT"));
  EXPECT_EQ(catalog.findInstalled("GEDIT")->id, "gedit");
  ASSERT_TRUE(catalog.findInstalled("com.microsoft.VSCode"));
  EXPECT_EQ(catalog.findInstalled("com.microsoft.VSCode")->name, "Visual Code中文");
  // code.desktop is found under com.microsoft.VSCode; its raw StartupWMClass value "Code" is not
  // an id.
  EXPECT_FALSE(catalog.findInstalled("Code"));
  // An entry in a subfolder gets the folder and file names joined by a dash as its id.
  ASSERT_TRUE(catalog.findInstalled("kde4-kate"));
  EXPECT_TRUE(catalog.findInstalled("helper"));  // installed, only not listed
  // Expected misses: an entry the user's Hidden file removes, a Link, a file not ending in
  // .desktop, an empty id and ids written as paths.
  for (const char* missing : {"removed", "site", "notes", "", "../gedit", "applications/gedit"})
    EXPECT_FALSE(catalog.findInstalled(missing)) << missing;

  EXPECT_EQ(catalog.idForDesktopFile((system2 / "applications/code.desktop").string()), "com.microsoft.VSCode");
  EXPECT_EQ(catalog.idForDesktopFile((system2 / "applications/kde4/kate.desktop").string()), "kde4-kate");
  // A path with a ".." step still maps to the same id.
  EXPECT_EQ(catalog.idForDesktopFile((system2 / "applications/kde4/../kde4/kate.desktop").string()), "kde4-kate");
  auto outside = tempHome.root() / "Downloads/tool.desktop";
  writeFile(outside, entryText("Tool"));
  // A file outside every data folder takes its id from its file name.
  EXPECT_EQ(catalog.idForDesktopFile(outside.string()), "tool");
  // A Link, a hidden entry, a non-entry file, a missing file and a folder all give no id.
  for (const fs::path& bad : {system1 / "applications/site.desktop", user / "removed.desktop",
                              system1 / "applications/notes.txt", system1 / "applications/none.desktop",
                              system1 / "applications"})
    EXPECT_FALSE(catalog.idForDesktopFile(bad.string())) << bad;
}

TEST_F(XdgAppCatalogTest, WithoutADisplayNothingRuns) {
  // DISPLAY is unset for this test, so runningApps must be empty even with an entry installed.
  test::ScopedEnv display("DISPLAY", std::nullopt);
  writeFile(user / "gedit.desktop", entryText("Text Editor"));
  EXPECT_TRUE(XdgAppCatalog("C").runningApps().empty());
}

// The fake's findInstalled matches "Gedit" against "gedit" regardless of case, and it counts each
// runningApps call.
TEST(FakeAppCatalog, AnswersWhatTheTestSet) {
  FakeAppCatalog catalog;
  catalog.setInstalled({{"gedit", "Text Editor", "/a/gedit.desktop"}});
  catalog.setRunning({{"org.x.Chat", "Chat", "/a/chat.desktop"}});
  EXPECT_EQ(catalog.findInstalled("Gedit")->name, "Text Editor");
  EXPECT_EQ(catalog.idForDesktopFile("/a/chat.desktop"), "org.x.Chat");
  EXPECT_FALSE(catalog.findInstalled("none"));
  EXPECT_EQ(catalog.runningApps().size(), 1u);
  EXPECT_EQ(catalog.runningAppsCalls(), 1);
}

// XGetClassHint allocates both strings; each is freed when set, and an empty string is returned
// when there is no hint or class.
std::string windowClassOf(Display* display, Window window) {
  XClassHint hint{nullptr, nullptr};
  std::string cls;
  if (XGetClassHint(display, window, &hint) && hint.res_class) cls = hint.res_class;
  if (hint.res_class) XFree(hint.res_class);
  if (hint.res_name) XFree(hint.res_name);
  return cls;
}

// The test plays the window manager: it lists the test field program's
// window and one of its own without an entry in _NET_CLIENT_LIST.
TEST_F(XdgAppCatalogTest, RunningWindowsWithAnEntryAreOffered) {
  const char* name = std::getenv("DISPLAY");
  // Skips rather than fails when no X display is configured.
  if (!name || !*name) GTEST_SKIP() << "no X display (run under with-test-services)";
  test::DisplayTurn turn(name);
  ASSERT_TRUE(turn.held());
  std::string error;
  auto field = test::TestFieldApp::start(SAYLOOM_TEST_FIELD, std::chrono::milliseconds(10000), &error);
  ASSERT_TRUE(field) << error;
  Display* wm = test::openTestDisplay();
  ASSERT_NE(wm, nullptr);
  Window root = DefaultRootWindow(wm);
  Atom clientList = XInternAtom(wm, "_NET_CLIENT_LIST", False);
  Atom active = XInternAtom(wm, "_NET_ACTIVE_WINDOW", False);

  auto fieldWindow = static_cast<Window>(field->window());
  // The field program's real class becomes the StartupWMClass of a user entry so the catalogue can
  // match its window.
  std::string fieldClass = windowClassOf(wm, fieldWindow);
  ASSERT_FALSE(fieldClass.empty());
  writeFile(user / "test-field.desktop",
            entryText("Field Tester", "StartupWMClass=" + fieldClass + "\n"));
  // A window whose class no entry names, so it must not be offered.
  Window stray = XCreateSimpleWindow(wm, root, 0, 0, 10, 10, 0, 0, 0);
  XClassHint hint{const_cast<char*>("stray"), const_cast<char*>("NoEntryForThis")};
  XSetClassHint(wm, stray, &hint);
  // The stray window is listed, and so is the field window twice; exactly one running application
  // is expected, so the duplicate and the stray both drop out.
  unsigned long list[] = {stray, fieldWindow, fieldWindow};
  XChangeProperty(wm, root, clientList, XA_WINDOW, 32, PropModeReplace, reinterpret_cast<unsigned char*>(list), 3);
  unsigned long front = fieldWindow;
  // Marking the field window active lets X11Workspace report it as frontmost, giving an identifier
  // to compare with the catalogue's id.
  XChangeProperty(wm, root, active, XA_WINDOW, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&front), 1);
  // Flushes the property changes to the server before other connections read them.
  XSync(wm, False);

  X11Workspace workspace;
  auto reported = workspace.frontmostApplication();
  ASSERT_TRUE(reported);
  XdgAppCatalog catalog("zh_CN.UTF-8");
  auto running = catalog.runningApps();
  ASSERT_EQ(running.size(), 1u);
  EXPECT_EQ(running[0].id, reported->bundleIdentifier);
  EXPECT_EQ(running[0].name, "Field Tester中文");
  EXPECT_EQ(running[0].desktopFile, (user / "test-field.desktop").string());

  // The same window with its entry gone is not offered.
  fs::remove(user / "test-field.desktop");
  // The same query after the entry file is deleted must reflect its removal.
  EXPECT_TRUE(catalog.runningApps().empty());

  // Clears the root properties and the stray window so later tests on the shared display start
  // without them.
  XDeleteProperty(wm, root, clientList);
  XDeleteProperty(wm, root, active);
  XDestroyWindow(wm, stray);
  XCloseDisplay(wm);
}

}  // namespace
}  // namespace sayloom
