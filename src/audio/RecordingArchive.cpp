/*
 * Keeps "index.json" and the audio files beside it consistent under one process-wide mutex: each
 * operation reads the index, builds a new item list and passes it to `writeIndex`, which writes
 * the index atomically first and only afterwards removes files the new list no longer names. An
 * index that cannot be read comes back empty but marked unreadable; `writeIndex` then sets it
 * aside instead of overwriting it, and while any set-aside index exists it removes only files of
 * records it drops itself. `decodeItem` accepts only ids and extensions that keep `fileName()`
 * inside the folder.
 */
#include "audio/RecordingArchive.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <system_error>

#include "platform/store/Files.h"
#include "platform/text/Json.h"
#include "platform/text/JsonWriter.h"
#include "platform/dispatch/Log.h"
#include "platform/store/Paths.h"
#include "platform/text/Text.h"
#include "platform/text/Uuid.h"

namespace sayloom {
namespace fs = std::filesystem;
namespace {

using Item = RecordingArchive::Item;

const Logger& log() {
  static const Logger logger("RecordingArchive");
  return logger;
}

// Every read-modify-write holds this, so two `keep` calls cannot both read the old index and drop
// each other's record.
std::mutex& archiveLock() {
  static std::mutex lock;
  return lock;
}

// What Files::keepUnreadableAside names an index it set aside.
constexpr std::string_view kAsidePrefix = "index.json.unreadable-";

struct Index {
  std::vector<Item> items;
  bool readable = true;  // false: the file exists but could not be read or decoded
};

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Accepts 36 characters: hex digits of either case with dashes at 8, 13, 18 and 23.
bool isUuid(std::string_view s) {
  if (s.size() != 36) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? s[i] != '-' : !isHex(s[i])) return false;
  }
  return true;
}

Item decodeItem(const Json& object) {
  Item item;
  item.id = object.requiredString("id");
  // The id and extension become a file name: only the forms this archive writes are accepted.
  if (!isUuid(item.id)) throw DecodingError(object.keyPath() + ".id", "not a UUID");
  // Every item carries the upper-case spelling, whatever case the index held.
  item.id = Text::uppercased(item.id);
  item.date = object.requiredDate("date", DateEncoding::secondsSinceReferenceDate);
  item.seconds = object.requiredDouble("seconds");
  item.language = object.requiredString("language");
  item.fileExtension = object.requiredString("fileExtension");
  if (!TranscriptionRequest::isSafeFileExtension(item.fileExtension)) {
    throw DecodingError(object.keyPath() + ".fileExtension", "not a plain file extension");
  }
  // Absent key gives nullopt; `encodeItem` omits the key for nullopt, so the record reads back the
  // same.
  item.text = object.optionalString("text");
  return item;
}

nlohmann::json encodeItem(const Item& item) {
  nlohmann::json object = {
      {"id", item.id},
      {"date", Json::encodeDate(item.date, DateEncoding::secondsSinceReferenceDate)},
      {"seconds", item.seconds},
      {"language", item.language},
      {"fileExtension", item.fileExtension},
  };
  if (item.text) object["text"] = *item.text;
  return object;
}

// A missing file is a fresh, readable archive; a read error or any malformed record makes the
// whole index unreadable rather than dropping that record.
Index readIndex(const fs::path& folder) {
  std::error_code error;
  auto contents = Files::read(folder / RecordingArchive::kIndexName, &error);
  if (!contents) {
    if (error == std::errc::no_such_file_or_directory) return {};
    log().error("Cannot read the recordings index: {}", pub(error.message()));
    return {{}, false};
  }
  try {
    const nlohmann::json document = Json::parse(*contents);
    if (!document.is_array()) throw DecodingError("", "not an array");
    Index index;
    for (std::size_t i = 0; i < document.size(); ++i) {
      if (!document[i].is_object()) throw DecodingError("[" + std::to_string(i) + "]", "not an object");
      index.items.push_back(decodeItem(Json(document[i], "[" + std::to_string(i) + "]")));
    }
    return index;
  } catch (const std::exception& e) {
    log().error("Unreadable recordings index: {}", pub(e.what()));
    return {{}, false};
  }
}

enum class Sweep {
  unnamed,     // remove every file the new index does not name
  everything,  // the same, including set-aside indexes
};

// Writes `items` as the index and removes files it no longer names. While an
// index that could not be read lies aside (or was just read and failed),
// files nobody can vouch for may still be recordings it names: then only
// files of records dropped from `before` are removed. False when the index
// was not written.
bool writeIndex(const std::vector<Item>& items, const fs::path& folder, const Index& before, Sweep sweep) {
  const fs::path indexPath = folder / RecordingArchive::kIndexName;
  // When the previous read failed, the old file is moved aside before anything is written; if that
  // fails, nothing is written.
  if (!before.readable && sweep != Sweep::everything) {
    std::error_code ec;
    if (fs::exists(indexPath, ec) && !Files::keepUnreadableAside(indexPath)) return false;  // never overwrite it
  }

  nlohmann::json list = nlohmann::json::array();
  for (const auto& item : items) list.push_back(encodeItem(item));
  std::string error;
  if (!Files::writeAtomically(indexPath, JsonWriter::write(list), 0600, &error)) {
    // The old index still names its files: deleting them now would orphan its records.
    log().error("Cannot write the recordings index: {}", pub(error));
    return false;
  }

  // The index itself is always kept, so the sweep never deletes it.
  std::set<std::string, std::less<>> keepNames{RecordingArchive::kIndexName};
  for (const auto& item : items) keepNames.insert(item.fileName());
  std::set<std::string, std::less<>> droppedNames;
  // Files of records present before but not in `items`: those dropped by pruning, the size cap or
  // the age filter.
  for (const auto& item : before.items) {
    if (!keepNames.contains(item.fileName())) droppedNames.insert(item.fileName());
  }

  std::error_code ec;
  std::vector<fs::path> entries;
  // Listed in full before any removal; on a listing error the unlisted entries simply stay.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
  bool recovering = !before.readable;
  // Example: A.m4a is named only by a set-aside index and the new index names B; A survives
  // because this index never dropped it.
  for (const auto& entry : entries) recovering = recovering || entry.filename().string().starts_with(kAsidePrefix);

  for (const auto& entry : entries) {
    const std::string name = entry.filename().string();
    if (keepNames.contains(name)) continue;
    if (sweep != Sweep::everything) {
      if (name.starts_with(kAsidePrefix)) continue;
      if (recovering && !droppedNames.contains(name)) continue;
    }
    std::error_code removeError;
    // Removes stray folders too; a failure is logged, and the result stays true since the index
    // was written.
    fs::remove_all(entry, removeError);
    if (removeError) log().error("Cannot remove {} from the recordings: {}", pub(name), pub(removeError.message()));
  }
  return true;
}

// Strict: a record exactly 604,800 s old is no longer recent.
bool isRecent(const Item& item, TimePoint now) { return item.date > now - RecordingArchive::kRecentWindow; }

}  // namespace

bool RecordingArchive::Item::hasPlainFileName() const {
  return isUuid(id) && TranscriptionRequest::isSafeFileExtension(fileExtension);
}

std::optional<fs::path> RecordingArchive::folderURL() {
  const fs::path base = Paths::applicationSupportDir();
  // A relative base would put the folder wherever the process happens to run.
  if (base.empty() || !base.is_absolute()) return std::nullopt;
  fs::path folder = base / "Recordings";
  Files::ensureDirectory(folder, 0700);  // a failure shows up at the first write
  return folder;
}

std::optional<Item> RecordingArchive::keep(const TranscriptionRequest::Audio& audio, const std::string& language) {
  const TimePoint now = Clock::shared().now();
  Item item{Uuid::generate(), now, audio.seconds, language, audio.fileExtension, std::nullopt};
  // Checked before the lock, so a bad extension touches nothing on disk.
  if (!TranscriptionRequest::isSafeFileExtension(item.fileExtension)) {
    log().error("Not keeping a recording with the file extension {}", priv(item.fileExtension));
    return std::nullopt;
  }

  std::lock_guard lock(archiveLock());
  auto folder = folderURL();
  if (!folder) return std::nullopt;
  std::string error;
  // The audio is written before any index names it, so this path never leaves a record without its
  // file.
  if (!Files::writeAtomically(*folder / item.fileName(), audio.data, 0600, &error)) {
    log().error("Cannot keep a recording: {}", pub(error));
    return std::nullopt;
  }

  // An unreadable index yields no old items: the new index names only this recording, while older
  // files stay because `writeIndex` is recovering.
  Index before = readIndex(*folder);
  std::vector<Item> items{item};
  for (const auto& old : before.items) {
    if (isRecent(old, now)) items.push_back(old);
  }
  // The new item is first and older ones keep their order, so the cut drops the oldest: 300 recent
  // records plus one lose the last, and its file goes with it.
  if (items.size() > kMaxItems) items.resize(kMaxItems);
  if (!writeIndex(items, *folder, before, Sweep::unnamed)) {
    // A recording no index names could never be found again.
    std::error_code ignored;
    fs::remove(*folder / item.fileName(), ignored);
    return std::nullopt;
  }
  return item;
}

std::vector<Item> RecordingArchive::recentItems() {
  Index index;
  {
    std::lock_guard lock(archiveLock());
    auto folder = folderURL();
    if (!folder) return {};
    // Only the read needs the lock; filtering happens after it is released.
    index = readIndex(*folder);
  }
  const TimePoint now = Clock::shared().now();
  std::vector<Item> recent;
  for (auto& item : index.items) {
    if (isRecent(item, now)) recent.push_back(std::move(item));
  }
  return recent;
}

void RecordingArchive::setText(const std::optional<std::string>& text, const std::string& id) {
  std::lock_guard lock(archiveLock());
  auto folder = folderURL();
  if (!folder) return;
  Index before = readIndex(*folder);
  std::vector<Item> items = before.items;
  // Only the first matching record changes; an unknown id still rewrites the index and runs a
  // sweep.
  auto match = std::find_if(items.begin(), items.end(), [&](const Item& item) { return item.id == id; });
  if (match != items.end()) match->text = text;
  writeIndex(items, *folder, before, Sweep::unnamed);
}

void RecordingArchive::prune(TimePoint cutoff) {
  std::lock_guard lock(archiveLock());
  auto folder = folderURL();
  if (!folder) return;
  Index before = readIndex(*folder);
  std::vector<Item> items;
  for (const auto& item : before.items) {
    if (item.date >= cutoff) items.push_back(item);
  }
  writeIndex(items, *folder, before, Sweep::unnamed);
}

bool RecordingArchive::deleteAll() {
  std::lock_guard lock(archiveLock());
  auto folder = folderURL();
  if (!folder) return true;  // no place for recordings: none are kept
  std::error_code ec;
  if (fs::is_symlink(*folder, ec)) {
    // Emptying it would empty whatever folder the link points at.
    log().error("The recordings folder is a symbolic link; nothing deleted");
    return false;
  }
  // `Index{}` is readable and empty, so even an unreadable index is overwritten and the sweep also
  // removes set-aside indexes.
  if (!writeIndex({}, *folder, Index{}, Sweep::everything)) return false;
  // Anything left besides the index means a removal failed; a listing error also yields false.
  for (fs::directory_iterator it(*folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename() != kIndexName) return false;
  }
  return !ec;
}

}  // namespace sayloom
