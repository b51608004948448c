/*
 * Backs the session history section. It reads and writes the logging switch, the retention days
 * and the excluded application list in AppSettings, and it runs purge and delete-all through the
 * Services functions, which the caller can replace. Purge runs on the batch queue and delete-all
 * on the shared global queue, and each posts its result back to the main queue. A shared boolean
 * records a running purge; the background task holds only a weak reference to it, so a completion
 * that arrives after the model is destroyed does nothing.
 */
#include "settings/SessionHistorySectionModel.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "audio/RecordingArchive.h"
#include "core/AppSettings.h"
#include "core/TextPicker.h"
#include "history/SessionStore.h"
#include "knowledge/KnowledgeKeeper.h"
#include "platform/desktop/AppCatalog.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/GlobalQueue.h"
#include "review/NightlyReviewer.h"

namespace sayloom {
namespace fs = std::filesystem;

SessionHistorySectionModel::Services SessionHistorySectionModel::Services::shared() {
  Services s;
  s.purgeHistory = [](std::int64_t days, TimePoint now) { return SessionStore::shared().purge(days, now); };
  s.eraseKnowledge = [] { KnowledgeKeeper::shared().eraseAll(); };
  s.eraseReviewData = [] { NightlyReviewer::shared().eraseDictationData(); };
  // Runs deleteAll synchronously on the store's own queue, so done is read only after the block
  // has run.
  s.deleteHistory = [] {
    auto& store = SessionStore::shared();
    bool done = false;
    store.queue().sync([&] { done = store.deleteAll(); });
    return done;
  };
  s.deleteRecordings = [] { return RecordingArchive::deleteAll(); };
  return s;
}

SessionHistorySectionModel::Apps SessionHistorySectionModel::Apps::installed() {
  Apps a;
  a.installedName = [](const std::string& id) -> std::optional<std::string> {
    auto app = AppCatalog::shared()->findInstalled(id);
    // Only the name is kept; an id with no installed entry gives nullopt, which excludedRows shows
    // as a bare id.
    return app ? std::optional<std::string>(app->name) : std::nullopt;
  };
  a.idForDesktopFile = [](const fs::path& file) { return AppCatalog::shared()->idForDesktopFile(file.string()); };
  return a;
}

SessionHistorySectionModel::SessionHistorySectionModel(AppSettings& settings, Apps apps, Services services)
    : settings_(settings), apps_(std::move(apps)), services_(std::move(services)) {}

GroupLabel SessionHistorySectionModel::groupLabel() {
  return {L("Session History", "记忆"), "clock.arrow.circlepath"};
}

std::string SessionHistorySectionModel::switchTitle() {
  return L("Remember what I say (history, recent audio, and the knowledge built from them) \u2014 off pauses it",
           "记住我说的话（记录、最近的声音，以及由此整理出的知识）——关掉即暂停");
}

std::string SessionHistorySectionModel::explanation() {
  return L("History is stored on this computer (~/.sayloom/sessions.db) and deleted after the retention below; the "
           "knowledge the nightly review distils from it (Memory & Knowledge) stays until you delete it. Leaves "
           "this computer only to your own services: the nightly review reads it with your LLM, and the cleanup "
           "sees your last few dictations in the same app.",
           "记录存在这台电脑上（~/.sayloom/sessions.db），过了下面的保留期就删去；夜里整理出的知识留到你亲手删除。"
           "它只去你自己的服务：夜间整理由你的润色模型来读，润色时也参看同一个 App 里的最近几句。");
}

std::string SessionHistorySectionModel::retentionLabel() { return L("Retention", "保留"); }
std::string SessionHistorySectionModel::purgeTitle() { return L("Purge Now", "现在清理"); }
std::string SessionHistorySectionModel::excludedTitle() {
  return L("Excluded apps (never recorded, never used for knowledge):", "不记的 App（不留记录，也不进知识）：");
}
std::string SessionHistorySectionModel::addTitle() { return L("Add", "添上"); }
std::string SessionHistorySectionModel::chooseAppTitle() { return L("Choose App\u2026", "选择 App\u2026"); }
std::string SessionHistorySectionModel::openSessionsTitle() { return L("Open Sessions Window", "打开过往"); }
std::string SessionHistorySectionModel::deleteAllTitle() { return L("Delete All Memory\u2026", "忘掉一切\u2026"); }

bool SessionHistorySectionModel::loggingEnabled() const { return settings_.sessionLoggingEnabled(); }
void SessionHistorySectionModel::setLoggingEnabled(bool on) { settings_.setSessionLoggingEnabled(on); }

std::vector<SessionHistorySectionModel::RetentionOption> SessionHistorySectionModel::retentionOptions() {
  // Zero days stands for Forever, and purgeEnabled treats it as nothing to purge.
  return {{7, L("7 days", "7 天")},
          {30, L("30 days", "30 天")},
          {90, L("90 days", "90 天")},
          {365, L("1 year", "1 年")},
          {0, L("Forever", "一直留着")}};
}

std::optional<std::size_t> SessionHistorySectionModel::selectedRetention() const {
  const auto options = retentionOptions();
  const auto days = settings_.sessionRetentionDays();
  for (std::size_t i = 0; i < options.size(); ++i) {
    // A stored value outside the five, say 14, matches no option and yields nullopt without
    // changing the setting.
    if (options[i].days == days) return i;
  }
  return std::nullopt;
}

void SessionHistorySectionModel::chooseRetention(std::size_t index) {
  const auto options = retentionOptions();
  // An out-of-range index is ignored rather than clamped.
  if (index < options.size()) settings_.setSessionRetentionDays(options[index].days);
}

bool SessionHistorySectionModel::purgeEnabled() const { return settings_.sessionRetentionDays() != 0 && !*purging_; }

SessionHistorySectionModel::Alert SessionHistorySectionModel::purgeAlert() const {
  // Uses the stored days as they are: with 30 stored, the message asks about sessions older than
  // 30 days.
  const std::string n = std::to_string(settings_.sessionRetentionDays());
  return {L("Purge sessions older than " + n + " days?", "清理 " + n + " 天以前的记录？"),
          L("This will permanently delete old session history. This cannot be undone.", "旧的记录会永久删去，找不回来。"),
          L("Purge", "清理")};
}

void SessionHistorySectionModel::purge(std::function<void()> ended) {
  // A second call while a purge runs does nothing, and its ended is never called.
  if (*purging_) return;
  *purging_ = true;
  // Only a weak reference leaves the main thread; if the model has been destroyed, lock() fails
  // and neither the flag nor ended is touched.
  std::weak_ptr<bool> flag = purging_;
  // The purge function and the retention days are captured by value at the call, so later settings
  // changes do not affect this run.
  GlobalQueue::batch().async([flag, purge = services_.purgeHistory, days = settings_.sessionRetentionDays(),
                               ended = std::move(ended)] {
    // The purge result is ignored, and ended runs whether or not the purge succeeded.
    if (purge) purge(days, Clock::shared().now());
    // Returns to the main queue because purging_ is touched only there.
    MainQueue::shared().async([flag, ended] {
      auto purging = flag.lock();
      if (!purging) return;
      *purging = false;
      if (ended) ended();
    });
  });
}

std::vector<SessionHistorySectionModel::ExcludedRow> SessionHistorySectionModel::excludedRows() const {
  std::vector<ExcludedRow> rows;
  for (const auto& id : settings_.sessionBlacklist()) {
    // Without an installedName function, every row has no name.
    rows.push_back({id, apps_.installedName ? apps_.installedName(id) : std::nullopt});
  }
  return rows;
}

std::string SessionHistorySectionModel::rowPrefix(const ExcludedRow& row) {
  // An installed app named Notes gives "Notes · "; an uninstalled one gives an empty prefix.
  return row.name ? *row.name + " \u00B7 " : std::string();
}

void SessionHistorySectionModel::remove(const std::string& id) {
  auto list = settings_.sessionBlacklist();
  // Erase-remove drops every copy of the id; an absent id leaves the list as it was, but the list
  // is still written back.
  list.erase(std::remove(list.begin(), list.end(), id), list.end());
  settings_.setSessionBlacklist(std::move(list));
}

bool SessionHistorySectionModel::add(std::string& typed) {
  // Only spaces and tabs are trimmed: "  abc\t" becomes "abc", while other whitespace such as a
  // newline stays part of the id.
  const auto first = typed.find_first_not_of(" \t");
  if (first == std::string::npos) return false;
  const auto last = typed.find_last_not_of(" \t");
  // last cannot be npos here because a non-blank character exists, so the length is at least one.
  std::string id = typed.substr(first, last - first + 1);
  auto list = settings_.sessionBlacklist();
  // Ids are compared exactly after trimming, so an id that differs only in case counts as new.
  if (std::find(list.begin(), list.end(), id) != list.end()) return false;
  list.push_back(std::move(id));
  settings_.setSessionBlacklist(std::move(list));
  // typed is cleared only on the accepted path, so a rejected entry stays in the field.
  typed.clear();
  return true;
}

bool SessionHistorySectionModel::addChosen(const fs::path& desktopFile) {
  if (!apps_.idForDesktopFile) return false;
  auto id = apps_.idForDesktopFile(desktopFile);
  // Rejects an empty id as well as none; unlike add, the id is neither trimmed nor checked for
  // blanks.
  if (!id || id->empty()) return false;
  auto list = settings_.sessionBlacklist();
  if (std::find(list.begin(), list.end(), *id) != list.end()) return false;
  list.push_back(*id);
  settings_.setSessionBlacklist(std::move(list));
  return true;
}

std::vector<fs::path> SessionHistorySectionModel::applicationFolders() {
  std::vector<fs::path> bases;
  // Follows the XDG base directory order: the user's data home first ($XDG_DATA_HOME, else
  // ~/.local/share), then each entry of $XDG_DATA_DIRS, with /usr/local/share:/usr/share used when
  // that variable is unset or empty.
  const char* dataHome = std::getenv("XDG_DATA_HOME");
  if (dataHome && *dataHome) {
    bases.emplace_back(dataHome);
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    bases.push_back(fs::path(home) / ".local" / "share");
  }
  const char* dirs = std::getenv("XDG_DATA_DIRS");
  std::stringstream list(dirs && *dirs ? dirs : "/usr/local/share:/usr/share");
  for (std::string dir; std::getline(list, dir, ':');) {
    // Skips the empty entries that doubled or trailing colons produce.
    if (!dir.empty()) bases.emplace_back(dir);
  }
  std::vector<fs::path> folders;
  for (const auto& base : bases) {
    // The error_code overload keeps an unreadable folder from throwing; it just counts as absent.
    std::error_code ec;
    const fs::path folder = base / "applications";
    // Keeps the first of any equal paths, so the result stays in precedence order.
    if (fs::is_directory(folder, ec) && std::find(folders.begin(), folders.end(), folder) == folders.end())
      folders.push_back(folder);
  }
  return folders;
}

SessionHistorySectionModel::Alert SessionHistorySectionModel::deleteAllAlert() {
  return {L("Delete all memory?", "忘掉一切？"),
          L("Permanently deletes the dictation history and kept recordings, the knowledge base built from it (here, "
            "and in your sync folder even with syncing off) and the sentences and profile the nightly review kept. "
            "Vocabulary, meeting notes and settings stay; the iPhone's dictations in the sync folder (a week) are "
            "the phone's to clear. This cannot be undone.",
            "永久删去听写记录与留下的录音、由此整理出的知识库（这里和你的同步文件夹，哪怕同步已关），以及夜间整理记下的句子和「你」。"
            "词库、会议纪要和设置都留着；同步文件夹里 iPhone 那一周的听写，由手机自己清。删了就找不回来。"),
          L("Delete Everything", "全部删去")};
}

std::string SessionHistorySectionModel::remainsWarning(bool historyLeft, bool recordingsLeft) {
  // deleteAll calls this only when at least one step failed; with both false it falls through to
  // the recordings wording.
  if (historyLeft && recordingsLeft) {
    return L("Not everything was deleted: the dictation history and the kept recordings are still there.",
             "没能全部删去：听写记录和留下的录音还在。");
  }
  if (historyLeft) {
    return L("Not everything was deleted: the dictation history is still there.", "没能全部删去：听写记录还在。");
  }
  return L("Not everything was deleted: the kept recordings are still there.", "没能全部删去：留下的录音还在。");
}

void SessionHistorySectionModel::deleteAll(std::function<void(std::optional<std::string>)> ended) {
  // The services are captured by value, so the task does not use the model after it starts.
  GlobalQueue::shared().async([services = services_, ended = std::move(ended)] {
    // The knowledge and review-data steps return nothing, so only history and recordings can be
    // reported as remaining.
    if (services.eraseKnowledge) services.eraseKnowledge();
    if (services.eraseReviewData) services.eraseReviewData();
    // A missing function counts as done, and each step runs whatever the previous one returned, so
    // a failed history delete still lets the recordings be deleted.
    const bool historyGone = !services.deleteHistory || services.deleteHistory();
    const bool recordingsGone = !services.deleteRecordings || services.deleteRecordings();
    // With no ended callback, nothing is posted to the main queue.
    if (!ended) return;
    MainQueue::shared().async([=] {
      // For example, history deleted but recordings kept gives remainsWarning(false, true), the
      // recordings-only message.
      ended(historyGone && recordingsGone ? std::nullopt
                                          : std::optional<std::string>(remainsWarning(!historyGone, !recordingsGone)));
    });
  });
}

}  // namespace sayloom
