/*
 * Tests the history window: one controller-owned window, its session list with day headers,
 * refresh, search, delete confirmation, Markdown export, and screenshots in English and Chinese. A
 * modal dialog or popup menu blocks in its own event loop, so helper timers are armed before the
 * call that opens one and act from inside that loop. The fixture seeds sessions into a temporary
 * home under fixed ICU defaults and a fake clock, and it resets the shared SessionStore on both
 * construction and destruction so that no test sees another's history.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QSplitter>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "support/platform/FakeClock.h"
#include "history/SessionStore.h"
#include "platform/store/Defaults.h"
#include "support/HistorySeed.h"
#include "support/IcuDefaults.h"
#include "support/TempHome.h"
#include "support/OffscreenQt.h"
#include "support/QtPixels.h"
#include "support/TestSupport.h"
#include "ui/ConfirmDestructive.h"
#include "ui/history/EntryGroupRow.h"
#include "ui/history/SessionDetailView.h"
#include "ui/history/SessionRow.h"
#include "ui/history/SessionsRootView.h"
#include "ui/history/SessionsWindowController.h"

namespace sayloom {
namespace {

namespace fs = std::filesystem;
using test::glyph;
using test::inkPixels;
using test::logAt;
using test::sessionOf;
using test::unixTime;

using test::application;

void pumpBriefly() {
  // Twenty rounds of at most 5 ms each.
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Acts on the next modal dialog of type T once its own event loop runs, as
// a user would; gives up after ten seconds.
template <class T>
void whenModal(std::function<void(T*)> act) {
  // Polls every 10 ms for a modal of type T. It stops and deletes itself after acting once, or
  // after ten seconds with nothing found; act runs inside the dialog's own loop, so it can close
  // the dialog and let the blocked call return.
  auto* timer = new QTimer;
  auto started = std::chrono::steady_clock::now();
  timer->setInterval(10);
  // act is captured by value because whenModal has returned long before the timer fires.
  QObject::connect(timer, &QTimer::timeout, [timer, act, started] {
    if (auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget())) {
      timer->stop();
      timer->deleteLater();
      act(dialog);
    } else if (std::chrono::steady_clock::now() - started > std::chrono::seconds(10)) {
      timer->stop();
      timer->deleteLater();
    }
  });
  timer->start();
}

// Chooses `title` in the next context menu once it is open.
void whenMenu(const QString& title) {
  auto* timer = new QTimer;
  auto started = std::chrono::steady_clock::now();
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, [timer, title, started] {
    // The timer is stopped as soon as a menu is found, so it acts on only the first popup;
    // otherwise it runs until ten seconds have passed.
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (menu || std::chrono::steady_clock::now() - started > std::chrono::seconds(10)) {
      timer->stop();
      timer->deleteLater();
    }
    if (!menu) return;
    for (QAction* action : menu->actions()) {
      if (action->text() == title) menu->setActiveAction(action);
    }
    // Return triggers the menu's active action, which is the one whose text matched, if any did.
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(menu, &enter);
  });
  timer->start();
}

// Types the whole path into the file name field, as a user may, and saves.
void choose(QFileDialog* dialog, const fs::path& path) {
  // Found by the object name of the line edit in Qt's own non-native dialog. A failed ASSERT
  // returns only from this helper.
  auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  ASSERT_TRUE(field);
  field->setText(QString::fromStdString(path.string()));
  // QFileDialog declares accept() protected; calling it through a QDialog pointer still dispatches
  // to the file dialog's own override.
  static_cast<QDialog*>(dialog)->accept();
}

void press(QWidget* target, int key) {
  // Only Return carries text ("\r"); the other keys are sent with none.
  QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier, key == Qt::Key_Return ? QStringLiteral("\r") : QString());
  QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &down);
  QCoreApplication::sendEvent(target, &up);
}

// Reads the whole file as bytes; a file that cannot be opened gives an empty string.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A history in a temporary home, en_US in New York, now Wednesday
// 18 June 2025 at 15:00 there.
class HistoryWindowTest : public ::testing::Test {
 protected:
  // Runs after the members, so the temporary home, ICU defaults and fake clock are already in
  // place when the store is reset.
  HistoryWindowTest() {
    application();
    SessionStore::resetSharedForTesting();
    language("en");
  }
  // Reset again so the store built over this temporary home does not outlive the test.
  ~HistoryWindowTest() override { SessionStore::resetSharedForTesting(); }

  void language(const char* value) { Defaults::standard().setString("interfaceLanguage", value); }

  // 09:00, 09:01 and 09:02 in Mail; 11:00 in Notes, with a Chinese entry.
  void seed() {
    for (int i = 0; i < 3; ++i) {
      // Three entries one minute apart. They form one session ("Mail — 3 entries" below), and mail
      // keeps the id returned by the last pass.
      mail = sessionOf(
          logAt(unixTime(1750251600 + 60 * i), "com.apple.mail", "Mail", "Reply number " + std::to_string(i)));
    }
    notes = sessionOf(logAt(unixTime(1750258800), "com.apple.Notes", "Notes", "明天上午十点开会，记得带上周报。",
                            "明天上午十点开会 记得带上周报"));
    // The same text 30 s later; the detail groups it with the first entry into one card with a ×2
    // badge.
    logAt(unixTime(1750258830), "com.apple.Notes", "Notes", "明天上午十点开会，记得带上周报。");
    logAt(unixTime(1750258890), "com.apple.Notes", "Notes", "Buy **milk**");
    test::setSummary(notes, "会议安排和购物清单");
  }

  // The search is recursive because session rows sit under day headers, and exactly one row must
  // carry the id.
  static void select(SessionsRootView& view, const std::string& id) {
    auto* model = view.list()->model();
    auto found = model->match(model->index(0, 0), SessionRow::sessionIDRole, QString::fromStdString(id), 1,
                              Qt::MatchExactly | Qt::MatchRecursive);
    ASSERT_EQ(found.size(), 1) << id;
    view.list()->setCurrentIndex(found.front());
    pumpBriefly();
  }

  static std::unique_ptr<SessionsRootView> shownRoot() {
    auto view = std::make_unique<SessionsRootView>(
        [](const std::string& title, const std::string& message, const std::string& confirm) {
          return confirmDestructive(title, message, confirm);
        });
    view->resize(900, 600);
    view->show();
    pumpBriefly();
    return view;
  }

  test::TempHome home;
  test::ScopedIcuDefaults icu{"en_US", "America/New_York"};
  test::ScopedFakeClock clock{std::make_shared<FakeClock>(unixTime(1750273200))};
  std::string mail, notes;
};

TEST_F(HistoryWindowTest, ShowBuildsOneWindowWhoseTitleIsChosenOnce) {
  seed();
  auto& controller = SessionsWindowController::shared();
  EXPECT_FALSE(controller.window());
  controller.show();
  pumpBriefly();
  QWidget* window = controller.window();
  ASSERT_TRUE(window);
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->windowTitle(), "Sayloom — Past");
  EXPECT_EQ(window->size(), QSize(900, 600));
  auto* root = controller.rootView();
  EXPECT_EQ(root->splitter()->minimumSize(), QSize(800, 500));
  QWidget* left = root->splitter()->widget(0);
  EXPECT_EQ(left->minimumWidth(), 260);
  EXPECT_EQ(left->maximumWidth(), 400);
  EXPECT_EQ(root->splitter()->widget(1)->minimumWidth(), 400);
  EXPECT_EQ(root->footer()->text(), "2 sessions");  // loaded on show
  EXPECT_EQ(root->searchField()->placeholderText(), "Search transcripts…");

  root->searchField()->setText("Reply");
  // After switching language and reopening, the title stays as first chosen while the button and
  // footer follow the new language; the typed search text also survives the close.
  language("zh");
  window->close();
  pumpBriefly();
  EXPECT_FALSE(window->isVisible());
  controller.show();
  pumpBriefly();
  EXPECT_EQ(controller.window(), window);
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->windowTitle(), "Sayloom — Past");
  EXPECT_EQ(root->searchField()->text(), "Reply");
  EXPECT_EQ(root->refreshButton()->text(), "刷新");
  EXPECT_EQ(root->footer()->text(), "共 2 段");
}

TEST_F(HistoryWindowTest, RefreshShowsANewRowAndSelectionShowsTheDetail) {
  seed();
  auto view = shownRoot();
  // A day header comes first, then sessions newest first.
  EXPECT_EQ(view->rowKeys(), (QStringList{"# Today", QString::fromStdString(notes), QString::fromStdString(mail)}));
  EXPECT_FALSE(view->shownDetail());

  // Logged while the view is shown; the list changes only once refresh is clicked.
  std::string slack = sessionOf(logAt(unixTime(1750262400), "com.tinyspeck.slackmacgap", std::nullopt, "ship it"));
  pumpBriefly();
  EXPECT_EQ(view->rowKeys().size(), 3);
  view->refreshButton()->click();
  EXPECT_EQ(view->rowKeys(), (QStringList{"# Today", QString::fromStdString(slack), QString::fromStdString(notes),
                                          QString::fromStdString(mail)}));
  EXPECT_EQ(view->footer()->text(), "3 sessions");

  select(*view, notes);
  SessionDetailView* detail = view->shownDetail();
  ASSERT_TRUE(detail);
  auto cards = detail->cards()->findChildren<EntryGroupRow*>();
  ASSERT_EQ(cards.size(), 2);
  EXPECT_EQ(cards[0]->textLabel()->text(), "明天上午十点开会，记得带上周报。");
  ASSERT_TRUE(cards[0]->badgeLabel());
  EXPECT_EQ(cards[0]->badgeLabel()->text(), "×2");
  EXPECT_FALSE(cards[1]->badgeLabel());
  // The count is of entries, three, not of the two cards.
  EXPECT_EQ(detail->model().countText(), "3 entries");

  select(*view, mail);
  EXPECT_EQ(view->shownDetail()->cards()->findChildren<EntryGroupRow*>().size(), 3);
}

TEST_F(HistoryWindowTest, SearchRunsOnReturnOnlyAndClearBringsTheListBack) {
  seed();
  auto view = shownRoot();
  QLineEdit* field = view->searchField();
  field->setText("milk");
  pumpBriefly();
  EXPECT_TRUE(view->clearButton()->isVisible());
  EXPECT_EQ(view->rowKeys().front(), "# Today");  // typing alone never searches

  press(field, Qt::Key_Return);
  pumpBriefly();
  // Search results come without a day header.
  EXPECT_EQ(view->rowKeys(), QStringList{QString::fromStdString(notes)});
  select(*view, notes);
  ASSERT_TRUE(view->shownDetail());
  EXPECT_EQ(view->shownDetail()->model().session().id, notes);

  view->clearButton()->click();
  pumpBriefly();
  EXPECT_EQ(field->text(), "");
  EXPECT_FALSE(view->clearButton()->isVisible());
  EXPECT_EQ(view->rowKeys().front(), "# Today");
  // Clearing also empties the stored results, not just the field.
  EXPECT_TRUE(view->model().searchResults.empty());
}

TEST_F(HistoryWindowTest, DeleteAsksAndReloadsOnlyWhenConfirmed) {
  seed();
  auto view = shownRoot();
  select(*view, mail);
  VSession session = *view->model().selectedSession();

  QString asked, informative, cancelTitle;
  whenModal<QMessageBox>([&](QMessageBox* box) {
    asked = box->text();
    informative = box->informativeText();
    cancelTitle = box->escapeButton() ? qobject_cast<QAbstractButton*>(box->escapeButton())->text() : QString();
    // Escape picks the escape button, Cancel, so nothing is deleted and all three rows stay.
    press(box, Qt::Key_Escape);
  });
  view->confirmDelete(session);
  EXPECT_EQ(asked, "Delete this session?");
  EXPECT_EQ(informative, "Mail — 3 entries. This cannot be undone.");
  EXPECT_EQ(cancelTitle, "Cancel");
  EXPECT_EQ(view->rowKeys().size(), 3);

  // Through the row's context menu this time.
  auto* list = view->list();
  auto found = list->model()->match(list->model()->index(0, 0), SessionRow::sessionIDRole, QString::fromStdString(mail),
                                    1, Qt::MatchExactly | Qt::MatchRecursive);
  ASSERT_EQ(found.size(), 1);
  // Both watchers are armed before the signal is emitted, because the menu and then the message
  // box each block inside the emit.
  whenMenu("Delete");
  whenModal<QMessageBox>([&](QMessageBox* box) { press(box, Qt::Key_Return); });
  emit list->customContextMenuRequested(list->visualRect(found.front()).center());
  EXPECT_EQ(view->rowKeys(), (QStringList{"# Today", QString::fromStdString(notes)}));
  EXPECT_EQ(view->footer()->text(), "1 session");
  // The id stays selected although its session is gone, and the detail falls back to the empty
  // state.
  EXPECT_EQ(view->model().selectedID, mail);
  EXPECT_FALSE(view->shownDetail());  // "Select a session"
}

TEST_F(HistoryWindowTest, ExportWritesTheSessionWholeOrReportsWhyNot) {
  seed();
  auto view = shownRoot();
  select(*view, notes);
  SessionDetailView* detail = view->shownDetail();
  ASSERT_TRUE(detail);
  fs::path out = home.root() / "out";
  fs::create_directories(out);

  // Cancel writes nothing.
  QString proposed;
  whenModal<QFileDialog>([&](QFileDialog* dialog) {
    proposed = dialog->selectedFiles().value(0);
    dialog->reject();
  });
  detail->exportButton()->click();
  // The proposed name uses the session's start in UTC: 11:00 in New York in June is 15:00Z.
  EXPECT_EQ(QFileInfo(proposed).fileName(), "session-2025-06-18T15:00:00Z.md");
  EXPECT_TRUE(fs::is_empty(out));

  whenModal<QFileDialog>([&](QFileDialog* dialog) { choose(dialog, out / "notes.md"); });
  detail->exportButton()->click();
  // The export has a heading with the app and date, the summary as a quote, and one item per entry
  // with its time (ICU puts U+202F before AM). A raw text becomes a nested item; duplicates are
  // written out one by one, and Markdown in an entry is kept as it is.
  EXPECT_EQ(slurp(out / "notes.md"),
            "# Notes — Jun 18, 2025\n"
            "\n"
            "> 会议安排和购物清单\n"
            "\n"
            "- **11:00\u202fAM** 明天上午十点开会，记得带上周报。\n"
            "  - _raw:_ 明天上午十点开会 记得带上周报\n"
            "- **11:00\u202fAM** 明天上午十点开会，记得带上周报。\n"
            "- **11:01\u202fAM** Buy **milk**\n");

  // A name typed without the extension gets it.
  whenModal<QFileDialog>([&](QFileDialog* dialog) { choose(dialog, out / "typed"); });
  detail->exportButton()->click();
  // The typed name gets ".md" added, and nothing is written under the bare name.
  EXPECT_EQ(slurp(out / "typed.md"), slurp(out / "notes.md"));
  EXPECT_FALSE(fs::exists(out / "typed"));

  // A folder the program may not write to; root may write to any mode, not
  // into sysfs.
  fs::path locked = home.root() / "locked";
  fs::create_directories(locked);
  fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
  // When the folder still reports writable, as it does for root, /sys is used instead.
  if (::access(locked.c_str(), W_OK) == 0) locked = "/sys";
  QString warning;
  whenModal<QFileDialog>([&](QFileDialog* dialog) {
    choose(dialog, locked / "notes.md");
    // Armed from inside the file dialog's callback, so it waits for the warning box that appears
    // after the save is accepted.
    whenModal<QMessageBox>([&](QMessageBox* box) {
      warning = box->text();
      box->accept();
    });
  });
  detail->exportButton()->click();
  EXPECT_TRUE(warning.contains("“notes.md”")) << warning.toStdString();
  EXPECT_TRUE(warning.contains("denied", Qt::CaseInsensitive)) << warning.toStdString();
  EXPECT_FALSE(fs::exists(locked / "notes.md"));
  // Checks the folder made above, which must be empty even when /sys was the target.
  EXPECT_EQ(std::distance(fs::directory_iterator(home.root() / "locked"), fs::directory_iterator()), 0);
  // Write permission is restored so the temporary home can be removed.
  fs::permissions(home.root() / "locked", fs::perms::owner_all);
}

TEST_F(HistoryWindowTest, ScreenshotsInEnglishAndChinese) {
  seed();
  fs::path dir = SAYLOOM_SCREENSHOT_DIR;
  fs::create_directories(dir);
  for (const char* lang : {"en", "zh"}) {
    SCOPED_TRACE(lang);
    language(lang);
    auto view = shownRoot();
    // Only the root view is grabbed, so the window title the model gives is set on it here.
    view->setWindowTitle(QString::fromStdString(SessionsRootModel::windowTitle()));
    select(*view, notes);
    ASSERT_TRUE(view->shownDetail());
    pumpBriefly();
    QImage shot = view->grab().toImage();
    fs::path file = dir / ("history-window-" + std::string(lang) + ".png");
    ASSERT_TRUE(shot.save(QString::fromStdString(file.string())));
    // The background colour is sampled near the bottom-right corner; more than 1% of the pixels
    // must differ from it.
    EXPECT_GT(inkPixels(shot, shot.pixel(shot.width() - 3, shot.height() - 3)), shot.width() * shot.height() / 100)
        << "the window looks blank";

    auto* card = view->shownDetail()->cards()->findChildren<EntryGroupRow*>().value(0);
    ASSERT_TRUE(card);
    QImage cardShot = card->textLabel()->grab().toImage();
    // The label's top-left pixel serves as its background colour.
    EXPECT_GT(inkPixels(cardShot, cardShot.pixel(0, 0)), 100) << "the card drew no text";
    QImage ming = glyph(QStringLiteral("明"), card->textLabel()->font());
    QImage tian = glyph(QStringLiteral("天"), card->textLabel()->font());
    EXPECT_GT(inkPixels(ming, qRgb(255, 255, 255)), 20);
    EXPECT_NE(ming, tian) << "Chinese characters render as boxes";
    EXPECT_EQ(view->footer()->text(), std::string(lang) == "en" ? "2 sessions" : "共 2 段");
  }
}

}  // namespace
}  // namespace sayloom
