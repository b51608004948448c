#pragma once
// The session history section: the memory switch, the retention (a stored
// value outside the five options marks none and stays as it is), the
// applications never recorded, Purge Now and Delete All Memory. Purge and
// Delete All run on the global queue and report back on the main queue; the
// section knows whether a purge is still running. Delete All runs its four
// steps in order even when one fails, and then names what remains.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/Clock.h"
#include "settings/PageContent.h"

namespace sayloom {

class AppSettings;

class SessionHistorySectionModel {
 public:
  // What the section reaches of other owners; shared() gives the real ones.
  struct Services {
    std::function<bool(std::int64_t days, TimePoint now)> purgeHistory;
    std::function<void()> eraseKnowledge;
    std::function<void()> eraseReviewData;
    std::function<bool()> deleteHistory;  // the store's deleteAll on its queue
    std::function<bool()> deleteRecordings;
    static Services shared();
  };
  // The installed applications, by identifier; answers only from what it read.
  struct Apps {
    std::function<std::optional<std::string>(const std::string& id)> installedName;
    std::function<std::optional<std::string>(const std::filesystem::path& desktopFile)> idForDesktopFile;
    // Through AppCatalog::shared() at each call.
    static Apps installed();
  };
  struct Alert {
    std::string message;
    std::string informative;
    std::string button;
    bool operator==(const Alert&) const = default;
  };
  struct RetentionOption {
    std::int64_t days = 0;
    std::string label;
    bool operator==(const RetentionOption&) const = default;
  };
  struct ExcludedRow {
    std::string id;
    std::optional<std::string> name;  // none when the application is not installed
    bool operator==(const ExcludedRow&) const = default;
  };

  SessionHistorySectionModel(AppSettings& settings, Apps apps, Services services = Services::shared());

  static GroupLabel groupLabel();
  static std::string switchTitle();
  static std::string explanation();
  static std::string retentionLabel();
  static std::string purgeTitle();
  static std::string excludedTitle();
  static std::string addTitle();
  static std::string chooseAppTitle();
  static std::string openSessionsTitle();
  static std::string deleteAllTitle();

  bool loggingEnabled() const;
  void setLoggingEnabled(bool on);

  static std::vector<RetentionOption> retentionOptions();
  std::optional<std::size_t> selectedRetention() const;
  void chooseRetention(std::size_t index);

  bool purgeEnabled() const;  // not while "Forever" nor while a purge runs
  bool purging() const { return *purging_; }
  Alert purgeAlert() const;
  // After a confirmed alert: purges with the stored retention off the main
  // thread; `ended` runs on the main queue (not when the model is gone).
  void purge(std::function<void()> ended = {});

  std::vector<ExcludedRow> excludedRows() const;
  // "Name · " when installed, else empty.
  static std::string rowPrefix(const ExcludedRow& row);
  void remove(const std::string& id);
  static bool addEnabled(const std::string& typed) { return !typed.empty(); }
  // Adds the trimmed text and empties `typed`; false (both unchanged) when
  // the trimmed text is empty or listed already.
  bool add(std::string& typed);
  // The identifier of a chosen desktop file, when it has one and it is not listed yet.
  bool addChosen(const std::filesystem::path& desktopFile);
  // Where "Choose App…" looks: the XDG applications folders that exist.
  static std::vector<std::filesystem::path> applicationFolders();

  static Alert deleteAllAlert();
  // After a confirmed alert: the four steps in order off the main thread;
  // `ended` gets, on the main queue, a warning naming what remains (none
  // when everything was deleted).
  void deleteAll(std::function<void(std::optional<std::string> warning)> ended = {});
  static std::string remainsWarning(bool historyLeft, bool recordingsLeft);

 private:
  AppSettings& settings_;
  Apps apps_;
  Services services_;
  std::shared_ptr<bool> purging_ = std::make_shared<bool>(false);  // main queue
};

}  // namespace sayloom
