// The keeper's state, its file and pages, and the operations that change it.
#include "knowledge/KnowledgeKeeper.h"

#include <filesystem>

#include "knowledge/KnowledgeRecords.h"
#include "meetings/MeetingLibrary.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/Log.h"
#include "platform/store/Files.h"
#include "platform/store/Paths.h"
#include "platform/store/SafeName.h"
#include "platform/text/JsonWriter.h"
#include "platform/text/Uuid.h"

namespace sayloom {

namespace {

// Dates in the state file are milliseconds since 1970.
constexpr DateEncoding fileDates = DateEncoding::millisecondsSince1970;

const Logger& log() {
  static const Logger logger("Knowledge");
  return logger;
}

std::filesystem::path stateFile() { return Paths::home() / ".sayloom" / KnowledgeKeeper::fileName; }
std::filesystem::path pagesFolder() { return Paths::home() / ".sayloom" / KnowledgeKeeper::pagesFolderName; }

}  // namespace

// Unset optionals are omitted, and pendingCloudDeletes is omitted when empty. "mirrored" and
// "backlog" are always written because fromJson requires them.
nlohmann::json KnowledgeKeeper::State::toJson() const {
  nlohmann::json json = nlohmann::json::object();
  json["store"] = store.toJson(fileDates);
  json["cursor"] = cursor.toJson(fileDates);
  if (lastRun) json["lastRun"] = Json::encodeDate(*lastRun, fileDates);
  if (report) json["report"] = *report;
  nlohmann::json hashes = nlohmann::json::object();
  for (const auto& [name, hash] : mirrored) hashes[name] = hash;  // number_unsigned: exact
  json["mirrored"] = hashes;
  json["backlog"] = backlog;
  if (cloudChecked) json["cloudChecked"] = *cloudChecked;
  if (deviceID) json["deviceID"] = *deviceID;
  if (!pendingCloudDeletes.empty()) json["pendingCloudDeletes"] = pendingCloudDeletes;
  return json;
}

// "mirrored" hashes are accepted as unsigned or non-negative signed integers; any other value
// throws DecodingError. A missing pendingCloudDeletes reads as empty.
KnowledgeKeeper::State KnowledgeKeeper::State::fromJson(const Json& json) {
  State state;
  state.store = Knowledge::Store::fromJson(json.requiredObject("store"), fileDates);
  state.cursor = KnowledgeDistiller::Cursor::fromJson(json.requiredObject("cursor"), fileDates);
  state.lastRun = json.optionalDate("lastRun", fileDates);
  state.report = json.optionalString("report");
  const Json hashes = json.requiredObject("mirrored");
  for (const auto& [name, value] : hashes.value().items()) {
    if (value.is_number_unsigned())
      state.mirrored[name] = value.get<std::uint64_t>();
    else if (value.is_number_integer() && value.get<std::int64_t>() >= 0)
      state.mirrored[name] = static_cast<std::uint64_t>(value.get<std::int64_t>());
    else
      throw DecodingError("mirrored." + name, "not an unsigned 64-bit integer");
  }
  state.backlog = json.requiredBool("backlog");
  state.cloudChecked = json.optionalBool("cloudChecked");
  state.deviceID = json.optionalString("deviceID");
  state.pendingCloudDeletes = json.optionalStringList("pendingCloudDeletes").value_or(std::vector<std::string>{});
  return state;
}

KnowledgeKeeper::State KnowledgeKeeper::State::defaults(bool chinese) {
  State state;
  state.store = Knowledge::Store::defaults(chinese);
  return state;
}

KnowledgeKeeper& KnowledgeKeeper::shared() {
  static KnowledgeKeeper keeper;
  return keeper;
}

// A missing file silently starts from defaults. A read or decode failure is logged, and the file
// is set aside before starting from defaults. A new deviceID is generated when none is stored.
// stored_ and published_ start out equal.
KnowledgeKeeper::KnowledgeKeeper() {
  std::optional<State> loaded;
  const auto path = stateFile();
  std::error_code readError;
  std::string problem;
  if (auto text = Files::read(path, &readError)) {
    try {
      const nlohmann::json document = Json::parse(*text);
      loaded = State::fromJson(Json(document));
    } catch (const std::exception& error) {
      problem = error.what();
    }
  } else if (readError != std::errc::no_such_file_or_directory) {
    problem = readError.message();
  }
  if (!problem.empty()) {
    // Keep the user's file for recovery before the next save replaces it.
    log().error("Knowledge base unreadable, starting afresh: {}", pub(problem));
    Files::keepUnreadableAside(path);
  }
  State state = loaded ? std::move(*loaded) : State::defaults(prefersChinese());
  if (!state.deviceID) state.deviceID = Uuid::generate();
  stored_ = state;
  published_.set(std::move(state));
}

// Resetting self_ makes the weak pointers held by pending main-queue publishes fail to lock, so
// none of them reach this keeper.
KnowledgeKeeper::~KnowledgeKeeper() { self_.reset(); }

// A "mixed" language setting counts as Chinese.
bool KnowledgeKeeper::prefersChinese() {
  const std::string language = AppSettings::shared().selectedLanguage();
  return language == "zh" || language == "mixed";
}

KnowledgeKeeper::State KnowledgeKeeper::stored() const {
  std::lock_guard lock(storedLock_);
  return stored_;
}

KnowledgeKeeper::State KnowledgeKeeper::state() const { return published_.get(); }

Observable<KnowledgeKeeper::State>::Subscription KnowledgeKeeper::observeState(
    std::function<void(const State&)> callback) {
  return published_.subscribe(std::move(callback));
}

std::int64_t KnowledgeKeeper::generation() const {
  std::lock_guard lock(generationLock_);
  return generation_;
}

// The generation check and the body both run under storedLock_, and eraseAll bumps the generation
// under that same lock. A run begun before an erase therefore gets false and its body never runs.
// Unlike edit, this does not start a mirror.
bool KnowledgeKeeper::commit(std::int64_t generation, const std::function<void(State&)>& body) {
  {
    std::lock_guard lock(storedLock_);
    if (this->generation() != generation) return false;
    body(stored_);
  }
  queueSaveAndPublish();
  return true;
}

void KnowledgeKeeper::setReport(const std::optional<std::string>& report) {
  {
    std::lock_guard lock(storedLock_);
    stored_.report = report;
  }
  queueSaveAndPublish();
}

void KnowledgeKeeper::edit(const std::function<void(State&)>& body) {
  {
    std::lock_guard lock(storedLock_);
    body(stored_);
  }
  queueSaveAndPublish();
  startMirror();
}

// Filters a copy outside the lock so an unchanged store causes no save. The filter is then applied
// again to the live store, which may have changed in between.
void KnowledgeKeeper::purgeExcludedApps() {
  const AppSettings& settings = AppSettings::shared();
  Knowledge::Store filtered = stored().store;
  filtered.removeExcludedApps(settings);
  {
    std::lock_guard lock(storedLock_);
    if (filtered == stored_.store) return;
    stored_.store.removeExcludedApps(settings);
  }
  queueSaveAndPublish();
}

// The cursor is set to now, and meetings are marked read at their latest modified time, so nothing
// present at the erase is distilled again. Mirrored names are captured before clearing so the
// cloud erase knows what to remove.
void KnowledgeKeeper::eraseAll() {
  const auto now = Clock::shared().now();
  std::map<std::string, Knowledge::TimePoint> notes;
  for (const auto& entry : MeetingLibrary::entries()) {
    auto [at, inserted] = notes.emplace(entry.name, entry.modified);
    // A note name listed more than once keeps its latest modified time.
    if (!inserted) at->second = std::max(at->second, entry.modified);
  }
  const bool chinese = prefersChinese();
  std::vector<std::string> names;
  {
    std::lock_guard lock(storedLock_);
    for (const auto& [name, hash] : stored_.mirrored) names.push_back(name);
    stored_.store = Knowledge::Store::defaults(chinese);
    stored_.cursor = {.readUpTo = now, .phoneReadUpTo = now, .meetings = notes, .meetingParts = {}};
    stored_.lastRun.reset();
    stored_.report.reset();
    stored_.backlog = false;
    stored_.mirrored.clear();
    std::lock_guard generationLock(generationLock_);
    // The generation is bumped inside storedLock_, which makes commits from runs begun before the
    // erase fail.
    ++generation_;
  }
  queueSaveAndPublish();
  tasks_.async([this, names] { eraseInCloud(names); });
}

// The cache is reused only when both the store and the language match. When an owner is given, the
// cached index record must also name that owner; otherwise the records are rendered again.
// Rendering runs outside the lock, and the cache is then replaced.
std::map<std::string, Bytes> KnowledgeKeeper::records(const Knowledge::Store& store,
                                                      const std::optional<std::string>& owner) {
  const bool chinese = prefersChinese();
  {
    std::lock_guard lock(renderedLock_);
    if (rendered_ && rendered_->chinese == chinese && rendered_->store == store) {
      if (!owner) return rendered_->records;
      const auto found = rendered_->records.find(Knowledge::indexRecordName);
      if (found != rendered_->records.end()) {
        const auto index = Knowledge::index(found->second);
        if (index && index->owner == owner) return rendered_->records;
      }
    }
  }
  auto rendered = Knowledge::records(store.categories, store.items, chinese, owner, recordLimit);
  std::lock_guard lock(renderedLock_);
  rendered_ = Rendered{store, chinese, rendered};
  return rendered;
}

void KnowledgeKeeper::queueSaveAndPublish() {
  // The save goes on the file queue. The publish goes on the main queue through a weak pointer and
  // reads the state only when it runs.
  fileQueue_.async([this] { save(); });
  MainQueue::shared().async([self = std::weak_ptr<KnowledgeKeeper*>(self_)] {
    if (const auto keeper = self.lock()) (*keeper)->publish();
  });
}

// Works from one snapshot. The state file is written first. Then each category page is written,
// skipping pages identical to what written_ records and names SafeName rejects. A failed write
// stops the save. Finally, .md files that belong to no current category are deleted.
void KnowledgeKeeper::save() {
  const State copy = stored();
  const auto folder = pagesFolder();
  std::string error;
  if (!Files::ensureDirectory(folder)) {
    log().error("Couldn't save the knowledge base: {}", pub("cannot create " + folder.string()));
    return;
  }
  std::string text;
  try {
    text = JsonWriter::write(copy.toJson());
  } catch (const std::exception& failure) {
    log().error("Couldn't save the knowledge base: {}", pub(std::string(failure.what())));
    return;
  }
  if (!Files::writeAtomically(stateFile(), text, 0600, &error)) {
    log().error("Couldn't save the knowledge base: {}", pub(error));
    return;
  }
  const auto pages = records(copy.store, std::nullopt);
  std::set<std::string> names;
  for (const auto& category : copy.store.categories) {
    const std::string name = category.fileName();
    names.insert(name);
    const auto page = pages.find(Knowledge::pageRecordName(category.id));
    if (page == pages.end()) continue;
    const std::string bytes(page->second.begin(), page->second.end());
    const auto known = written_.find(name);
    if (known != written_.end() && known->second == bytes) continue;
    const auto file = SafeName::confined(folder, name);
    if (!file) {
      log().error("Knowledge page not written: unusable file name {}", priv(name));
      continue;
    }
    if (!Files::writeAtomically(*file, bytes, 0600, &error)) {
      log().error("Couldn't save the knowledge base: {}", pub(error));
      return;
    }
    written_[name] = bytes;
  }
  std::error_code ignored;
  // Listing and removal errors are ignored, so a missing folder or a locked file leaves the save
  // otherwise done.
  for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
    const auto name = entry.path().filename().string();
    if (entry.path().extension() != ".md" || names.count(name)) continue;
    std::filesystem::remove(entry.path(), ignored);
    written_.erase(name);
  }
}

// Publishes the state at the time it runs, so several queued publishes all show the latest state.
void KnowledgeKeeper::publish() {
  published_.set(stored());
}

void KnowledgeKeeper::startMirror() {
  tasks_.async([this] { mirror(); });
}

// Draining both queues three times over means work queued from one queue onto the other during a
// drain is waited for as well.
void KnowledgeKeeper::waitForIdle() {
  for (int round = 0; round < 3; ++round) {
    tasks_.sync([] {});
    fileQueue_.sync([] {});
  }
}

}  // namespace sayloom
