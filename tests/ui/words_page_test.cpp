// The Words & Snippets page offscreen: the vocabulary table (sorting by
// header, selections the search hides, the sharing row), the add sheet's
// keys and notices, snippets typed without losing focus, the per-app list
// with its sheets and menu, and screenshots of the page and of each sheet.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QToolButton>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cleanup/VocabularyDB.h"
#include "cleanup/VocabularySyncHooks.h"
#include "history/VocabularySync.h"
#include "history/VocabularySyncer.h"
#include "platform/desktop/AppCatalog.h"
#include "platform/desktop/PermissionProbes.h"
#include "platform/desktop/Workspace.h"
#include "platform/qt/QtMainQueue.h"
#include "platform/store/Defaults.h"
#include "settings/SettingsNavigation.h"
#include "support/OffscreenQt.h"
#include "support/QtPixels.h"
#include "support/QtPump.h"
#include "support/TempHome.h"
#include "support/TestSupport.h"
#include "support/platform/FakeAppCatalog.h"
#include "support/platform/FakePermissionProbes.h"
#include "support/platform/FakeSecureStore.h"
#include "support/platform/FakeWorkspace.h"
#include "ui/settings/SettingsControls.h"
#include "ui/settings/SettingsRootView.h"
#include "ui/settings/SettingsScroll.h"
#include "ui/settings/SettingsWindowController.h"
#include "ui/settings/words/AddVocabSheet.h"
#include "ui/settings/words/PerAppTab.h"
#include "ui/settings/words/ProfileSheets.h"
#include "ui/settings/words/SnippetsTab.h"
#include "ui/settings/words/VocabTab.h"

namespace sayloom {
namespace {

namespace fs = std::filesystem;
using test::application;
using test::pumpPosted;
using test::glyph;
using test::inkPixels;

// Sends only a KeyPress, synchronously, then runs posted events so reactions such as a sheet
// closing have happened before the caller checks.
void press(QWidget* widget, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QKeyEvent down(QEvent::KeyPress, key, modifiers);
  QApplication::sendEvent(widget, &down);
  pumpPosted();
}

// Reads the display text of column `c` in the model's current row order, so sorting and search
// filtering show in the result.
std::vector<std::string> column(QTableView* table, int c) {
  std::vector<std::string> out;
  for (int r = 0; r < table->model()->rowCount(); ++r)
    out.push_back(table->model()->index(r, c).data().toString().toStdString());
  return out;
}

// Types `text` into `widget` one key at a time, as the keyboard would.
void type(QWidget* widget, const QString& text) {
  // Key code 0 with text set makes the widget insert that text as typed input; nothing is pumped
  // here, so callers pump afterwards.
  for (QChar c : text) {
    QKeyEvent down(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
    QApplication::sendEvent(widget, &down);
    QKeyEvent up(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
    QApplication::sendEvent(widget, &up);
  }
}

// Replaces any selection with whole rows: indexing column 0 with the Rows flag selects every
// column of each listed row.
void select(QTableView* table, const std::vector<int>& rows) {
  table->clearSelection();
  for (int r : rows)
    table->selectionModel()->select(table->model()->index(r, 0),
                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
  pumpPosted();
}

class WordsPageTest : public ::testing::Test {
 protected:
  // Sync hooks are installed with tombstone recording so that deletions from the table leave
  // tombstones, which the first test counts; English is set so texts match.
  WordsPageTest() {
    application();
    queue.emplace(std::make_shared<QtMainQueue>());
    AppSettings::resetSharedForTesting();
    AppProfileStore::resetSharedForTesting();
    SettingsNavigation::resetSharedForTesting();
    VocabularySyncHooks hooks;
    hooks.recordTombstones = VocabularySync::recordTombstones;
    VocabularySyncHooks::install(hooks);
    language("en");
  }
  // Teardown runs the reverse way: windows go first and their posted events run before the hooks
  // are emptied and the shared settings reset.
  ~WordsPageTest() override {
    SettingsWindowController::shared().resetForTesting();
    pumpPosted();
    VocabularySyncHooks::install({});
    AppSettings::resetSharedForTesting();
    AppProfileStore::resetSharedForTesting();
  }
  // Writes the interface language into the standard defaults, then pumps so views listening for
  // the change update their texts.
  static void language(const char* value) {
    Defaults::standard().setString("interfaceLanguage", value);
    pumpPosted();
  }
  // Learning the same pair `times` times is what sets the Frequency column, e.g. 3, 2 and 1 in the
  // first test.
  void seed(const char* original, const char* corrected, const char* source, int times = 1) {
    for (int i = 0; i < times; ++i) ASSERT_TRUE(db.learn(original, corrected, 1.0, source)) << original;
  }

  test::TempHome home;
  test::Installed<SecureStore, FakeSecureStore> keys;
  test::Installed<PermissionProbes, FakePermissionProbes> probes;
  test::Installed<Workspace, FakeWorkspace> workspace;
  std::optional<test::Installed<MainQueue, QtMainQueue>> queue;
  // Members are built in declaration order, so `home` exists before the database file is placed
  // under its root.
  VocabularyDB db{home.root() / "vocabulary.db"};
  // Its two callbacks return no terms and true, so nothing from outside reaches the table during
  // these tests.
  VocabularySyncer syncer{{[] { return std::vector<VocabularySync::Term>{}; },
                           [](const auto&, const auto&) { return true; }},
                          Defaults::standard()};
  // Messages of every confirmation asked; the test confirmations always answer yes.
  std::vector<std::string> asked;
};

TEST_F(WordsPageTest, VocabularyTableSortsSelectsAndDeletesWhatTheSearchHides) {
  seed("open ai", "OpenAI", "review", 3);
  seed("kubernetes", "Kubernetes", "manual", 2);
  seed("mail chimp", "Mailchimp", "user_edit", 1);
  VocabTab tab(db, syncer, AppSettings::shared());
  tab.setConfirm([this](const VocabularyTabModel::Question& q) {
    asked.push_back(q.message);
    return true;
  });
  tab.resize(860, 400);
  tab.show();
  pumpPosted();
  QTableView* table = tab.table();
  // Before any header click, rows come in descending frequency: 3, 2, 1.
  EXPECT_EQ(column(table, 0), (std::vector<std::string>{"open ai", "kubernetes", "mail chimp"}));
  EXPECT_EQ(column(table, 2), (std::vector<std::string>{"3", "2", "1"}));
  EXPECT_EQ(tab.count()->text(), QStringLiteral("3 entries"));
  EXPECT_FALSE(tab.deleteButton()->isEnabled());

  // Header clicks: Original sorts, again reverses; Frequency does nothing.
  auto* header = table->horizontalHeader();
  // The signal is emitted directly, as a header click would, without needing coordinates.
  emit header->sectionClicked(0);
  pumpPosted();
  EXPECT_EQ(column(table, 0), (std::vector<std::string>{"kubernetes", "mail chimp", "open ai"}));
  emit header->sectionClicked(0);
  pumpPosted();
  EXPECT_EQ(column(table, 0), (std::vector<std::string>{"open ai", "mail chimp", "kubernetes"}));
  emit header->sectionClicked(2);
  pumpPosted();
  // The Frequency click leaves both the row order and the sort indicator on column 0.
  EXPECT_EQ(column(table, 0), (std::vector<std::string>{"open ai", "mail chimp", "kubernetes"}));
  EXPECT_EQ(header->sortIndicatorSection(), 0);

  // Two selected, then a search hides one: both are asked about and deleted.
  select(table, {0, 2});
  EXPECT_TRUE(tab.deleteButton()->isEnabled());
  type(tab.search(), QStringLiteral("open"));
  pumpPosted();
  EXPECT_EQ(table->model()->rowCount(), 1);
  EXPECT_TRUE(tab.clearSearch()->isVisibleTo(&tab));
  // The search leaves one selected row visible, yet the delete below asks about and removes both
  // selected entries.
  EXPECT_EQ(table->selectionModel()->selectedRows().size(), 1);
  tab.deleteButton()->click();
  pumpPosted();
  EXPECT_EQ(asked, std::vector<std::string>{"Delete 2 entries?"});
  tab.clearSearch()->click();
  pumpPosted();
  EXPECT_EQ(column(table, 0), std::vector<std::string>{"mail chimp"});
  EXPECT_EQ(tab.count()->text(), QStringLiteral("1 entry"));
  // One tombstone per deleted entry, recorded through the hook installed in the fixture.
  EXPECT_EQ(VocabularySync::tombstones(Defaults::standard(), Clock::shared().now()).size(), 2u);
}

TEST_F(WordsPageTest, SharingRowFollowsTheSettingAndTheSyncer) {
  VocabTab tab(db, syncer, AppSettings::shared());
  tab.show();
  pumpPosted();
  AppSettings::shared().setVocabularySync(false);
  // With sharing off, the syncer's problem reaches only the toggle's tooltip; status and Sync Now
  // stay hidden until the toggle is on.
  syncer.problem.set("The sync folder couldn't be reached (offline) — trying again in 10 minutes");
  pumpPosted();
  EXPECT_FALSE(tab.syncToggle()->isChecked());
  EXPECT_FALSE(tab.status()->isVisibleTo(&tab));
  EXPECT_FALSE(tab.syncNowButton()->isVisibleTo(&tab));
  EXPECT_NE(tab.syncToggle()->toolTip().indexOf(QStringLiteral("sync folder")), -1);

  tab.syncToggle()->click();
  pumpPosted();
  EXPECT_TRUE(AppSettings::shared().vocabularySync());
  EXPECT_TRUE(tab.syncNowButton()->isVisibleTo(&tab));
  EXPECT_TRUE(tab.status()->isVisibleTo(&tab));
  EXPECT_TRUE(tab.status()->text().startsWith(QStringLiteral("The sync folder couldn't")));
  syncer.problem.set(std::nullopt);
  syncer.lastSync.set(Clock::shared().now());
  pumpPosted();
  // Clearing the problem and setting a sync time replaces the problem text with the "Synced"
  // status.
  EXPECT_TRUE(tab.status()->text().startsWith(QStringLiteral("Synced ")));
}

TEST_F(WordsPageTest, AddSheetKeysNoticesAndClosing) {
  VocabTab tab(db, syncer, AppSettings::shared());
  tab.show();
  pumpPosted();
  // A QPointer becomes null when the sheet is deleted, which is how closing is checked below.
  QPointer<AddVocabSheet> sheet = tab.openAddSheet();
  pumpPosted();
  ASSERT_TRUE(sheet);
  EXPECT_EQ(sheet->width(), 380);
  EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
  EXPECT_FALSE(sheet->mainButton()->isEnabled());
  press(sheet->originalField(), Qt::Key_Return, Qt::ControlModifier);  // inert while disabled
  ASSERT_TRUE(sheet);
  EXPECT_FALSE(sheet->notice()->isVisibleTo(sheet));

  type(sheet->originalField(), QStringLiteral("gpt"));
  type(sheet->correctedField(), QStringLiteral("GPT-4o"));
  pumpPosted();
  EXPECT_TRUE(sheet->mainButton()->isEnabled());
  press(sheet->correctedField(), Qt::Key_Return);  // a plain Return adds nothing
  ASSERT_TRUE(sheet);
  EXPECT_FALSE(sheet->notice()->isVisibleTo(sheet));
  // Ctrl+Return with both fields filled does not add "gpt"/"GPT-4o"; it shows the rule notice
  // instead.
  press(sheet->correctedField(), Qt::Key_Return, Qt::ControlModifier);
  ASSERT_TRUE(sheet);
  EXPECT_TRUE(sheet->notice()->isVisibleTo(sheet));
  EXPECT_EQ(sheet->notice()->text().toStdString(), AddVocabSheetModel::ruleText());
  // The original becomes "gpt4", which hides the notice and lets the click add the pair.
  type(sheet->originalField(), QStringLiteral("4"));
  pumpPosted();
  EXPECT_FALSE(sheet->notice()->isVisibleTo(sheet));
  sheet->mainButton()->click();
  pumpPosted();
  EXPECT_FALSE(sheet) << "an accepted pair closes the sheet";
  EXPECT_EQ(column(tab.table(), 0), std::vector<std::string>{"gpt4"});

  // Escape closes a new, empty sheet, also with the rule shown; nothing is stored.
  sheet = tab.openAddSheet();
  pumpPosted();
  type(sheet->originalField(), QStringLiteral("abc"));
  type(sheet->correctedField(), QStringLiteral("ABC"));
  sheet->mainButton()->click();
  pumpPosted();
  ASSERT_TRUE(sheet);
  EXPECT_TRUE(sheet->notice()->isVisibleTo(sheet));
  // Escape closes the sheet without storing "abc"; `press` has already pumped, so the sheet is
  // gone by the next check.
  press(sheet->originalField(), Qt::Key_Escape);
  EXPECT_FALSE(sheet);
  EXPECT_EQ(db.allEntries().size(), 1u);
}

TEST_F(WordsPageTest, SnippetTypingKeepsFocusAndCaretAndEveryKeystrokeIsSaved) {
  SnippetsTab tab(AppSettings::shared());
  tab.resize(700, 400);
  tab.show();
  pumpPosted();
  EXPECT_EQ(tab.rowCount(), 0);
  tab.addButton()->click();
  // Two adds make two rows with distinct ids; the rebuild count is taken afterwards, so later
  // edits must leave it unchanged.
  tab.addButton()->click();
  pumpPosted();
  ASSERT_EQ(tab.rowCount(), 2);
  auto snippets = AppSettings::shared().snippets();
  ASSERT_EQ(snippets.size(), 2u);
  EXPECT_NE(snippets[0].id, snippets[1].id);
  int rebuilds = tab.rebuilds();

  QLineEdit* trigger = tab.triggerField(0);
  tab.activateWindow();
  trigger->setFocus();
  type(trigger, QStringLiteral("addr"));
  pumpPosted();
  EXPECT_EQ(AppSettings::shared().snippets()[0].trigger, "addr");
  // With the caret after "ad", typing X gives "adXdr" and leaves the caret at 3; the same field
  // object and focus prove the row was not rebuilt.
  trigger->setCursorPosition(2);
  type(trigger, QStringLiteral("X"));
  pumpPosted();
  EXPECT_EQ(AppSettings::shared().snippets()[0].trigger, "adXdr");
  EXPECT_EQ(tab.triggerField(0), trigger);
  EXPECT_EQ(trigger->cursorPosition(), 3);
  EXPECT_EQ(tab.focusWidget(), trigger);
  type(tab.textEditor(0), QStringLiteral("Road 1"));
  pumpPosted();
  EXPECT_EQ(AppSettings::shared().snippets()[0].text, "Road 1");
  EXPECT_EQ(tab.rebuilds(), rebuilds) << "own edits rebuilt the rows";

  // A change made elsewhere shows; deleting removes that row only.
  auto list = AppSettings::shared().snippets();
  list[1].trigger = "sig";
  // A list set from outside the tab is shown in the existing rows; deleting row 0 then leaves only
  // "sig".
  AppSettings::shared().setSnippets(list);
  pumpPosted();
  EXPECT_EQ(tab.triggerField(1)->text(), QStringLiteral("sig"));
  tab.deleteButton(0)->click();
  pumpPosted();
  ASSERT_EQ(tab.rowCount(), 1);
  EXPECT_EQ(tab.triggerField(0)->text(), QStringLiteral("sig"));
  EXPECT_EQ(tab.deleteButton(0)->toolTip(), QStringLiteral("Delete this snippet"));
}

// Every stored profile is removed first so the list holds exactly Chat and notes; of the two
// running apps only "Gedit" has no profile.
class PerAppTabTest : public WordsPageTest {
 protected:
  PerAppTabTest() {
    for (const auto& p : AppProfileStore::shared().all()) AppProfileStore::shared().remove(p.bundleID);
    AppProfileStore::shared().upsert({"org.chat", "Chat", SendKeyType::cmdEnter, true, 0.8});
    AppProfileStore::shared().upsert({"org.notes", "notes", SendKeyType::enter, false, std::nullopt});
    catalog->setRunning({{"org.chat", "Chat", "/a/chat.desktop"}, {"Gedit", "Text Editor", "/a/gedit.desktop"}});
  }
  std::shared_ptr<FakeAppCatalog> catalog = std::make_shared<FakeAppCatalog>();
};

TEST_F(PerAppTabTest, RowsSheetsMenuAndAFailedSave) {
  PerAppTab tab(AppProfileStore::shared(), catalog);
  tab.setConfirm([this](const PerAppListModel::Question& q) {
    asked.push_back(q.message);
    return true;
  });
  tab.resize(700, 300);
  tab.show();
  pumpPosted();
  ASSERT_EQ(tab.list()->count(), 2);
  EXPECT_EQ(tab.nameLabel(0)->text(), QStringLiteral("Chat"));
  EXPECT_EQ(tab.summaryLabel(0)->text(), QStringLiteral("Auto-send: ON · Send key: Ctrl+Enter · Delay: 0.8s"));
  EXPECT_EQ(tab.count()->text(), QStringLiteral("2 profiles"));
  EXPECT_FALSE(tab.failure()->isVisibleTo(&tab));

  // The editor: raise the delay, turn auto-send off, save; the row keeps its place.
  QPointer<ProfileEditorSheet> editor = tab.openEditor(1);
  pumpPosted();
  ASSERT_TRUE(editor);
  EXPECT_EQ(editor->width(), 420);
  // The notes profile has no delay, shown as 0.0 s; fifteen steps up give 1.5 s, so each step adds
  // 0.1 s.
  EXPECT_EQ(editor->behavior()->delay()->title()->text(), QStringLiteral("Auto-send delay: 0.0 s"));
  for (int i = 0; i < 15; ++i) editor->behavior()->delay()->up()->click();
  // The profile starts with auto-send false; this click makes the saved summary read ON.
  editor->behavior()->autoSend()->click();
  // Ctrl+Return on the editor saves and closes it within `press`.
  press(editor, Qt::Key_Return, Qt::ControlModifier);
  EXPECT_FALSE(editor);
  EXPECT_EQ(tab.nameLabel(1)->text(), QStringLiteral("notes"));
  EXPECT_EQ(tab.summaryLabel(1)->text(), QStringLiteral("Auto-send: ON · Send key: Enter · Delay: 1.5s"));

  // The add sheet offers only running applications without a profile.
  QPointer<AddProfileSheet> add = tab.openAddSheet();
  pumpPosted();
  ASSERT_TRUE(add);
  EXPECT_EQ(add->width(), 440);
  // Chat already has a profile, so the picker has two items; choosing index 1 enables the main
  // button, index 0 does not.
  ASSERT_EQ(add->picker()->count(), 2);
  EXPECT_EQ(add->picker()->itemText(1), QStringLiteral("Text Editor"));
  EXPECT_FALSE(add->mainButton()->isEnabled());
  add->picker()->setCurrentIndex(1);
  pumpPosted();
  EXPECT_TRUE(add->mainButton()->isEnabled());
  add->mainButton()->click();
  pumpPosted();
  EXPECT_FALSE(add);
  ASSERT_EQ(tab.list()->count(), 3);
  EXPECT_EQ(tab.nameLabel(2)->text(), QStringLiteral("Text Editor"));
  // A profile added from the picker is stored with auto-send on.
  EXPECT_EQ(AppProfileStore::shared().profile("Gedit")->autoSend, true);

  // The context menu: Edit, a divider, Delete (asked first).
  std::unique_ptr<QMenu> menu(tab.contextMenu(0));
  auto actions = menu->actions();
  ASSERT_EQ(actions.size(), 3);
  EXPECT_EQ(actions[0]->text(), QStringLiteral("Edit"));
  EXPECT_TRUE(actions[1]->isSeparator());
  EXPECT_EQ(actions[2]->text(), QStringLiteral("Delete"));
  actions[2]->trigger();
  pumpPosted();
  EXPECT_EQ(asked, std::vector<std::string>{"Delete profile for Chat?"});
  // Three profiles less Chat leaves "2 profiles".
  EXPECT_EQ(tab.count()->text(), QStringLiteral("2 profiles"));
  EXPECT_FALSE(AppProfileStore::shared().profile("org.chat"));

  // A save that cannot reach the disk is shown in red.
  auto file = Defaults::standard().file();
  fs::remove(file);
  fs::create_directories(file / "in-the-way");
  tab.resetButton()->click();
  pumpPosted();
  EXPECT_TRUE(tab.failure()->isVisibleTo(&tab));
  EXPECT_EQ(tab.failure()->text().toStdString(), PerAppListModel::saveFailedText());
  // Removing the directory lets later saves reach the disk again.
  fs::remove_all(file);
}

TEST_F(PerAppTabTest, AddSheetWithoutApplicationsTakesATypedId) {
  // With no applications, the sheet starts on the typed-id field and hides the picker.
  AddProfileSheet sheet({}, nullptr, nullptr);
  sheet.present();
  pumpPosted();
  EXPECT_FALSE(sheet.manualSwitch());
  EXPECT_TRUE(sheet.bundleIDField()->isVisibleTo(&sheet));
  EXPECT_FALSE(sheet.picker()->isVisibleTo(&sheet));
  EXPECT_NE(sheet.bundleIDField()->accessibleName().indexOf(QStringLiteral("org.gnome.TextEditor")), -1);
  // An empty id keeps the sheet open on Ctrl+Return; two spaces already enable the button and the
  // result keeps them untrimmed.
  press(sheet.bundleIDField(), Qt::Key_Return, Qt::ControlModifier);
  EXPECT_TRUE(sheet.isVisible());
  type(sheet.bundleIDField(), QStringLiteral("  "));
  EXPECT_TRUE(sheet.mainButton()->isEnabled());
  EXPECT_EQ(sheet.model().result().bundleID, "  ");
}

// The views have no meta-object of their own: find them by their C++ type.
template <class T>
T* findView(QWidget* root) {
  // Returns the first descendant, in findChildren order, whose dynamic type is T.
  for (QWidget* w : root->findChildren<QWidget*>())
    if (auto* view = dynamic_cast<T*>(w)) return view;
  return nullptr;
}

void saveShot(QWidget* widget, const std::string& name) {
  fs::path dir = SAYLOOM_SCREENSHOT_DIR;
  fs::create_directories(dir);
  QImage shot = widget->grab().toImage();
  ASSERT_TRUE(shot.save(QString::fromStdString((dir / name).string()))) << name;
  // The colour near the bottom-right corner is taken as background; more than 1 in 200 pixels must
  // differ, e.g. over 2944 for a 920×640 window.
  EXPECT_GT(inkPixels(shot, shot.pixel(shot.width() - 2, shot.height() - 2)), shot.width() * shot.height() / 200)
      << name << " looks blank";
}

TEST_F(PerAppTabTest, Screenshots) {
  VocabularyDB& shared = VocabularyDB::shared();
  ASSERT_TRUE(shared.learn("佩奇", "Peppa", 1.0, "manual"));
  ASSERT_TRUE(shared.learn("深度求索", "DeepSeek", 1.0, "review"));
  ASSERT_TRUE(shared.learn("open ai", "OpenAI", 1.0, "user_edit"));
  AppSettings::shared().setSnippets({Snippet::make("我的地址", "上海市南京路 1 号"), Snippet::make("signature", "Best,\nAda")});
  // The catalog is installed so the add-profile sheet in the shots lists running applications; it
  // is removed again at the end.
  AppCatalog::install(catalog);
  auto& controller = SettingsWindowController::shared();
  for (const char* lang : {"en", "zh"}) {
    SCOPED_TRACE(lang);
    language(lang);
    controller.show(SettingsPage::words);
    pumpPosted();
    ASSERT_EQ(controller.window()->size(), QSize(920, 640));
    // The frosted cards show what was drawn before: take the picture once settled.
    controller.window()->grab();
    pumpPosted();
    saveShot(controller.window(), std::string("settings-words-") + lang + ".png");
    auto* vocab = findView<VocabTab>(controller.window());
    ASSERT_TRUE(vocab);
    EXPECT_EQ(vocab->table()->model()->rowCount(), 3);
    auto* perApp = findView<PerAppTab>(controller.window());
    ASSERT_TRUE(perApp);
    ASSERT_EQ(perApp->list()->count(), 2);
    auto* scroll = controller.window()->findChild<SettingsScroll*>();
    ASSERT_TRUE(scroll);
    // Scrolling to the maximum brings the per-app list into the second shot.
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    pumpPosted();
    controller.window()->grab();
    saveShot(controller.window(), std::string("settings-words-bottom-") + lang + ".png");

    AddVocabSheet* addVocab = vocab->openAddSheet();
    pumpPosted();
    saveShot(addVocab, std::string("settings-words-add-vocabulary-") + lang + ".png");
    addVocab->close();
    ProfileEditorSheet* editor = perApp->openEditor(0);
    pumpPosted();
    saveShot(editor, std::string("settings-words-edit-profile-") + lang + ".png");
    editor->close();
    AddProfileSheet* add = perApp->openAddSheet();
    pumpPosted();
    saveShot(add, std::string("settings-words-add-profile-") + lang + ".png");
    add->close();
    pumpPosted();
  }
  // The table's font must draw 佩 with more than 20 ink pixels against white and differently from
  // 奇, or the Chinese shots would show boxes.
  QFont font = findView<VocabTab>(controller.window())->table()->font();
  QImage pei = glyph(QStringLiteral("佩"), font);
  QImage qi = glyph(QStringLiteral("奇"), font);
  EXPECT_GT(inkPixels(pei, qRgb(255, 255, 255)), 20);
  EXPECT_NE(pei, qi) << "Chinese characters render as boxes";
  AppCatalog::install(nullptr);
}

}  // namespace
}  // namespace sayloom
