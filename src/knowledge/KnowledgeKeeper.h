#pragma once
// The single owner of the knowledge base: holds the persisted state
// (~/.sayloom/knowledge.json, pages in ~/.sayloom/Knowledge), is the only code
// that changes it, runs the nightly distil and mirrors the base to the cloud
// documents. Every operation may be called from any thread; distil, mirror,
// pullFromCloud and eraseInCloud block while they work (call them off the
// main thread). Saves run on the keeper's own file queue, publishing on the
// main queue.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "core/AppSettings.h"
#include "history/PhoneJournal.h"
#include "knowledge/Knowledge.h"
#include "knowledge/KnowledgeDistiller.h"
#include "platform/dispatch/CancelToken.h"
#include "platform/dispatch/Observable.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/text/Bytes.h"

namespace sayloom {

class KnowledgeKeeper {
 public:
  struct State {
    Knowledge::Store store;
    KnowledgeDistiller::Cursor cursor;
    std::optional<Knowledge::TimePoint> lastRun;
    std::optional<std::string> report;
    std::map<std::string, std::uint64_t> mirrored;  // cloud document -> fnv1a64 of the bytes last saved
    bool backlog = false;
    std::optional<bool> cloudChecked;
    std::optional<std::string> deviceID;
    // Documents an erase could not delete (cloud unavailable); the next
    // mirror deletes them. Written only when not empty.
    std::vector<std::string> pendingCloudDeletes;

    bool operator==(const State&) const = default;
    // Dates as milliseconds since 1970; hashes as exact unsigned integers.
    nlohmann::json toJson() const;
    static State fromJson(const Json& json);  // throws DecodingError
    static State defaults(bool chinese);
  };

  // What a distil run filed.
  struct DistilResult {
    std::map<std::string, std::string> added;  // item id -> category name
    std::set<std::string> touched;
    std::vector<std::string> newCategories;
  };

  static constexpr const char* fileName = "knowledge.json";
  static constexpr const char* pagesFolderName = "Knowledge";
  static constexpr std::size_t recordLimit = 900000;

  // The process-wide keeper, loaded on first use.
  static KnowledgeKeeper& shared();
  // Loads the state under the current home folder (tests make their own).
  KnowledgeKeeper();
  ~KnowledgeKeeper();
  KnowledgeKeeper(const KnowledgeKeeper&) = delete;
  KnowledgeKeeper& operator=(const KnowledgeKeeper&) = delete;

  // "zh" and "mixed" dictation languages.
  static bool prefersChinese();

  // The authoritative state (a copy taken under its lock).
  State stored() const;
  // The copy last published on the main queue, for the user interface.
  State state() const;
  // Each newly published state, delivered on the main queue (for windows).
  [[nodiscard]] Observable<State>::Subscription observeState(std::function<void(const State&)> callback);
  std::int64_t generation() const;

  // Applies `body` if `generation` is still current; false (nothing run) when not.
  bool commit(std::int64_t generation, const std::function<void(State&)>& body);
  void setReport(const std::optional<std::string>& report);
  // A user edit: applied, saved, published, then mirrored in the background.
  void edit(const std::function<void(State&)>& body);
  void purgeExcludedApps();
  // Forgets everything: the default store, a cursor starting now, a new generation.
  void eraseAll();

  // The store as cloud documents, cached while store, language and owner stay.
  std::map<std::string, Bytes> records(const Knowledge::Store& store, const std::optional<std::string>& owner);

  // The nightly pass over what was said since the last one.
  DistilResult distil(const std::vector<PhoneJournal::Entry>& phone, const AppSettings::Snapshot& settings);
  // One prompt to the configured model; none on any failure.
  static std::optional<std::string> ask(const std::string& prompt, const AppSettings::Snapshot& settings,
                                        const CancelToken& token = {});

  // Cloud mirror: uploads changed documents, deletes dropped ones.
  void mirror();
  // Merges the cloud copy once; afterwards only mirrors.
  void pullFromCloud();
  void eraseInCloud(const std::vector<std::string>& recordNames);
  static std::uint64_t fnv1a64(std::span<const std::uint8_t> bytes);

  // Blocks until saves and background tasks queued so far are done.
  void waitForIdle();

 private:
  void queueSaveAndPublish();
  void save();
  void publish();
  void startMirror();
  void runMirror();
  std::vector<KnowledgeDistiller::Source> meetingSources(const KnowledgeDistiller::Cursor& cursor,
                                                         Knowledge::TimePoint now, bool& more) const;

  mutable std::mutex storedLock_;
  State stored_;
  Observable<State> published_;
  mutable std::mutex generationLock_;
  std::int64_t generation_ = 0;
  std::mutex mirroringLock_;
  bool mirroring_ = false;
  struct Rendered {
    Knowledge::Store store;
    bool chinese = false;
    std::map<std::string, Bytes> records;
  };
  std::mutex renderedLock_;
  std::optional<Rendered> rendered_;
  std::map<std::string, std::string> written_;  // page file -> bytes; file queue only
  // Lets queued main-queue publishes skip a keeper that is gone (tests make many).
  std::shared_ptr<KnowledgeKeeper*> self_ = std::make_shared<KnowledgeKeeper*>(this);
  SerialQueue fileQueue_{"com.sayloom.knowledge.file"};
  // Background mirror and erase tasks; declared last so they drain first.
  SerialQueue tasks_{"com.sayloom.knowledge.tasks"};
};

}  // namespace sayloom
