// The keeper's long operations: the nightly distil and the cloud mirror.
#include <algorithm>

#include "cleanup/DictationPrompt.h"
#include "cleanup/LLMRefiner.h"
#include "history/CloudDocuments.h"
#include "knowledge/KnowledgeKeeper.h"
#include "knowledge/KnowledgeRecords.h"
#include "meetings/MeetingLibrary.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/GlobalQueue.h"
#include "platform/dispatch/Log.h"
#include "platform/store/Files.h"
#include "platform/text/DatePattern.h"
#include "platform/text/Text.h"
#include "review/NightlyReviewer.h"

namespace sayloom {

namespace {

using KnowledgeDistiller::Source;
using namespace std::chrono_literals;

// When the cursor has no readUpTo yet, dictation is read from this far before now, and the phone
// cursor is seeded the same way.
constexpr auto dictationLookBack = std::chrono::seconds(604800);
// A meeting note with no entry in cursor.meetings counts only if it was modified within this
// window before now.
constexpr auto meetingLookBack = std::chrono::seconds(1209600);
// Caps how many notes one run reads; notes over the cap wait for a later run and set the backlog
// flag.
constexpr std::size_t notesPerRun = 4;
// Caps how many parts of one note a run reads; the rest resume on a later run from the part count
// kept in cursor.meetingParts.
constexpr std::size_t partsPerNote = 6;
// Measured in graphemes; longer dictations are cut to this prefix before they reach the distiller.
constexpr std::size_t dictationTextLimit = 3000;
constexpr std::int64_t answerTokens = 3000;
constexpr Duration askTimeout{300};

const Logger& log() {
  static const Logger logger("Knowledge");
  return logger;
}

// A note's start time from a "yyyy-MM-dd HHmm " name prefix.
std::optional<Knowledge::TimePoint> nameDate(const std::string& name) {
  // The "yyyy-MM-dd HHmm" pattern is exactly 15 graphemes (10 + 1 + 4), so shorter names cannot
  // carry the prefix.
  if (Text::graphemeCount(name) < 15) return std::nullopt;
  return DatePattern::parse(Text::graphemePrefix(name, 15), "yyyy-MM-dd HHmm");
}

std::string noteTitle(const std::string& name) {
  std::string title = std::filesystem::path(name).stem().string();
  // Only a parsed date prefix is cut; other long titles stay whole.
  const std::size_t length = Text::graphemeCount(title);
  // The title is the stem, so the extension is already gone. The date is stripped only if the stem
  // is longer than 16 graphemes, the name parses and a space follows the prefix; bounds[16] skips
  // those 16 graphemes. For example, "yyyy-MM-dd HHmm Standup.txt" with a real date becomes
  // "Standup".
  if (length > 16 && nameDate(name) && title[15] == ' ') {
    const auto bounds = Text::graphemeBoundaries(title);
    title = title.substr(bounds[16]);
  }
  return title;
}

std::string reportText(std::size_t sources, const KnowledgeDistiller::Outcome& outcome) {
  if (sources == 0) return "Nothing new to file.";
  // Only a run that consumed nothing and had the model fail says so; a partial run still reports
  // its counts.
  if (outcome.consumed == 0 && outcome.llmFailed) return "The LLM didn't answer \u2014 trying again later.";
  // An id that was touched but not added counts as enriched. For example, touched {a, b, c} with
  // added {a} gives "1 new, 2 enriched".
  const auto enriched = std::count_if(outcome.touched.begin(), outcome.touched.end(),
                                      [&](const auto& id) { return !outcome.added.count(id); });
  std::string text = "Read " + std::to_string(sources) + " entr" + (sources == 1 ? "y" : "ies") + ": " +
                     std::to_string(outcome.added.size()) + " new, " + std::to_string(enriched) + " enriched";
  if (!outcome.newCategories.empty()) {
    text += ", new: ";
    for (std::size_t i = 0; i < outcome.newCategories.size(); ++i)
      text += (i ? ", " : "") + outcome.newCategories[i];
  }
  // Any sources left unconsumed add this tail, which matches the backlog flag set in distil.
  if (outcome.consumed != sources) text += " \u2014 the rest next time";
  return text;
}

}  // namespace

// This is the FNV-1a 64-bit hash: xor each byte, then multiply, wrapping mod 2^64. runMirror
// compares it with State::mirrored to skip unchanged documents.
std::uint64_t KnowledgeKeeper::fnv1a64(std::span<const std::uint8_t> bytes) {
  std::uint64_t hash = 14695981039346656037ull;
  for (const std::uint8_t byte : bytes) {
    hash ^= byte;
    hash *= 1099511628211ull;
  }
  return hash;
}

std::optional<std::string> KnowledgeKeeper::ask(const std::string& prompt, const AppSettings::Snapshot& settings,
                                                const CancelToken& token) {
  // Both a thrown exception and a non-ok outcome become none, so the distiller's ask hook sees one
  // failure signal.
  try {
    const auto body = DictationPrompt::chatBody(settings.values().llmModel, prompt, answerTokens);
    const auto outcome = LLMRefiner().complete(body, settings, askTimeout, token);
    if (!outcome.ok()) return std::nullopt;
    return outcome.text();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::vector<Source> KnowledgeKeeper::meetingSources(const KnowledgeDistiller::Cursor& cursor, Knowledge::TimePoint now,
                                                    bool& more) const {
  std::vector<MeetingLibrary::Entry> kept;
  for (const auto& entry : MeetingLibrary::entries()) {
    const auto recorded = cursor.meetings.find(entry.name);
    // The cutoff is the modified time recorded for this note, or the look-back when the note has
    // no record; only strictly newer notes are kept.
    const auto cutOff = recorded != cursor.meetings.end() ? recorded->second
                                                          : now - std::chrono::duration_cast<std::chrono::system_clock::duration>(meetingLookBack);
    if (entry.modified > cutOff) kept.push_back(entry);
  }
  // The sort puts the oldest modification first, so the cap below keeps the longest-waiting notes;
  // being stable keeps library order for equal times.
  std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.modified < b.modified; });
  // This is decided before the cut, since after it the size can no longer show that notes were
  // dropped.
  more = kept.size() > notesPerRun;
  if (kept.size() > notesPerRun) kept.resize(notesPerRun);
  std::vector<Source> sources;
  for (const auto& note : kept) {
    const std::string text = MeetingLibrary::text(note).value_or(std::string());
    const auto parts = KnowledgeDistiller::parts(text, KnowledgeDistiller::partSize);
    std::size_t start = 0;
    const auto partly = cursor.meetingParts.find(note.name);
    // Reading resumes only if the note still has the recorded modified time. An edited note starts
    // again at part 0, and a negative count is clamped to 0.
    if (partly != cursor.meetingParts.end() && partly->second.modified == note.modified)
      start = static_cast<std::size_t>(std::max<std::int64_t>(0, partly->second.read));
    const std::string label = "Meeting: " + noteTitle(note.name);
    const auto time = nameDate(note.name).value_or(note.modified);
    // If start already exceeds the part count, end falls below start and the loop adds nothing.
    const std::size_t end = std::min(start + partsPerNote, parts.size());
    for (std::size_t i = start; i < end; ++i)
      sources.push_back({.time = time,
                         .label = label,
                         .text = parts[i],
                         .origin = KnowledgeDistiller::MeetingOrigin{note.name, note.modified, static_cast<int>(i),
                                                                    static_cast<int>(parts.size())},
                         .bundleID = std::nullopt,
                         .kind = "meeting"});
    // Also flags a note that has more parts than this run takes.
    if (!more) more = start + partsPerNote < parts.size();
  }
  return sources;
}

KnowledgeKeeper::DistilResult KnowledgeKeeper::distil(const std::vector<PhoneJournal::Entry>& phone,
                                                      const AppSettings::Snapshot& settings) {
  const auto now = Clock::shared().now();
  // Captured before any work. If eraseAll bumps the generation mid-run, every commit below returns
  // false and the run writes nothing.
  const std::int64_t runGeneration = generation();
  const auto lookBack = std::chrono::duration_cast<std::chrono::system_clock::duration>(dictationLookBack);
  KnowledgeDistiller::Cursor cursor = stored().cursor;
  // This seeding lives only in the local copy until a checkpoint or the consumed == 0 branch below
  // commits it.
  if (!cursor.phoneReadUpTo) cursor.phoneReadUpTo = cursor.readUpTo.value_or(now - lookBack);
  const auto since = cursor.readUpTo.value_or(now - lookBack);

  const auto rows = NightlyReviewer::rows(since, phone, cursor.phoneReadUpTo, settings);
  std::vector<Source> sources;
  for (const auto& row : rows.rows) {
    const auto& entry = row.entry;
    Source source;
    source.time = entry.time;
    source.label = entry.app.value_or(std::string());
    source.text = Text::graphemePrefix(entry.sent.empty() ? entry.heard : entry.sent, dictationTextLimit);
    source.origin = row.fromPhone ? KnowledgeDistiller::Origin{KnowledgeDistiller::PhoneOrigin{}}
                                  : KnowledgeDistiller::Origin{KnowledgeDistiller::MacOrigin{}};
    source.bundleID = entry.bundleID;
    source.kind = "dictation";
    sources.push_back(std::move(source));
  }
  bool more = false;
  auto notes = meetingSources(cursor, now, more);
  sources.insert(sources.end(), notes.begin(), notes.end());

  KnowledgeDistiller::RunHooks hooks;
  // Read fresh on each call, so each batch sees what earlier batches committed.
  hooks.storeCopy = [this] { return stored().store; };
  // Quitting ends the run after the last batch it committed.
  const CancelToken quit = GlobalQueue::currentStopToken();
  // Once quitting is requested, the hook answers none without calling the model, so the run stops
  // after its last committed batch.
  hooks.ask = [&settings, &quit](const std::string& prompt) -> std::optional<std::string> {
    if (quit.stop_requested()) return std::nullopt;
    return ask(prompt, settings, quit);
  };
  hooks.commit = [&](const std::function<void(Knowledge::Store&)>& body) {
    return commit(runGeneration, [&](State& state) { body(state.store); });
  };
  // Each batch moves the cursor past the sources consumed so far. The commit fails when the
  // generation is stale, so an erased base is not given an old cursor.
  hooks.checkpoint = [&](std::size_t consumed) {
    const auto next = KnowledgeDistiller::advanced(cursor, sources, consumed, rows.complete, now, rows.readUpTo);
    return commit(runGeneration, [&](State& state) { state.cursor = next; });
  };
  const auto outcome = KnowledgeDistiller::run(sources, now, hooks);
  // A stale or quitting run returns before the report, lastRun and mirror, so the stored state
  // keeps what its checkpoints committed.
  if (outcome.stale || quit.stop_requested()) return {};

  // With nothing to read, no checkpoint ran, so the cursor is moved to rows.readUpTo here.
  if (sources.empty()) {
    const auto next = KnowledgeDistiller::advanced(cursor, sources, 0, rows.complete, now, rows.readUpTo);
    commit(runGeneration, [&](State& state) { state.cursor = next; });
  } else if (outcome.consumed == 0) {
    // When nothing was consumed, only the seeded phone cursor is kept, so the same sources are
    // offered again next run.
    commit(runGeneration, [&](State& state) { state.cursor.phoneReadUpTo = cursor.phoneReadUpTo; });
  }
  const std::string report = reportText(sources.size(), outcome);
  // Backlog is set if the dictation rows were incomplete, notes or parts were left over, or the
  // run stopped short.
  const bool backlog = !rows.complete || more || outcome.consumed != sources.size();
  commit(runGeneration, [&](State& state) {
    state.lastRun = now;
    state.report = report;
    state.backlog = backlog;
  });
  log().info("Knowledge: {}", pub(report));
  startMirror();
  return {outcome.added, outcome.touched, outcome.newCategories};
}

void KnowledgeKeeper::mirror() {
  // Mirroring needs both sync turned on and a finished first pull. The mirroring_ flag lets one
  // mirror run at a time, and concurrent callers return at once.
  if (!AppSettings::shared().vocabularySync() || !stored().cloudChecked.value_or(false)) return;
  {
    std::lock_guard lock(mirroringLock_);
    if (mirroring_) return;
    mirroring_ = true;
  }
  // The flag is cleared even when the cloud is unavailable, so a later call can try again.
  if (CloudDocuments::isAvailable()) runMirror();
  std::lock_guard lock(mirroringLock_);
  mirroring_ = false;
}

void KnowledgeKeeper::runMirror() {
  // pass 0 runs first; decideAgain allows repeats at passes 1 and 2, but only while the stored
  // store differs from the snapshot, so there are at most three passes.
  for (int pass = 0;; ++pass) {
    const State snapshot = stored();
    auto decideAgain = [&] { return !(stored().store == snapshot.store) && pass < 2; };
    const auto fetched = CloudDocuments::fetchRecord(Knowledge::indexRecordName);
    if (!fetched) {
      log().error("Knowledge not mirrored to iCloud: {}", pub(fetched.error().description));
      if (decideAgain()) continue;
      return;
    }
    std::optional<Bytes> indexBytes;
    if (*fetched) indexBytes = (*fetched)->data;
    const auto remote = Knowledge::index(indexBytes);
    const std::optional<std::string> owner = remote ? remote->owner : std::nullopt;
    // A pull that never finished, or an index owned by another device, stops the mirror so it
    // never overwrites or deletes that device's documents.
    if (!snapshot.cloudChecked.value_or(false)) return;
    if (owner && (!snapshot.deviceID || *snapshot.deviceID != *owner)) return;

    const auto documents = records(snapshot.store, snapshot.deviceID);
    auto working = snapshot.mirrored;
    bool failed = false;
    for (const auto& [name, bytes] : documents) {
      if (!CloudDatabase::isValidName(name)) continue;  // never storable; would stop every mirror
      const std::uint64_t hash = fnv1a64(bytes);
      const auto known = working.find(name);
      if (known != working.end() && known->second == hash) continue;
      const auto saved = CloudDocuments::save(name, bytes);
      // On a failed upload, the hashes of documents already saved in this pass are stored, so the
      // next mirror does not send them again.
      if (!saved) {
        {
          std::lock_guard lock(storedLock_);
          stored_.mirrored = working;
        }
        queueSaveAndPublish();
        log().error("Knowledge not mirrored to iCloud: {}", pub(saved.error().description));
        failed = true;
        break;
      }
      working[name] = hash;
    }
    if (!failed) {
      auto result = working;
      // Names an erase could not delete go too.
      std::vector<std::string> stale;
      // Stale names are those mirrored earlier but no longer produced, plus pending erase deletes
      // that were not already listed.
      for (const auto& [name, hash] : working)
        if (!documents.count(name)) stale.push_back(name);
      for (const auto& name : snapshot.pendingCloudDeletes)
        if (!documents.count(name) && std::find(stale.begin(), stale.end(), name) == stale.end()) stale.push_back(name);
      std::vector<std::string> deleted;
      for (const auto& name : stale) {
        const auto removed = CloudDocuments::deleteRecord(name);
        // A document already missing in the cloud counts as deleted.
        if (removed || removed.error().code == CloudError::unknownItem) {
          result.erase(name);
          deleted.push_back(name);
          continue;
        }
        failed = true;
        log().error("Knowledge not mirrored to iCloud: {}", pub(removed.error().description));
        break;
      }
      {
        // The result is stored even after a failed delete; names not yet deleted stay in mirrored
        // and are retried next time.
        std::lock_guard lock(storedLock_);
        stored_.mirrored = result;
        auto& pending = stored_.pendingCloudDeletes;
        // A name the fresh store produces again was just overwritten.
        std::erase_if(pending, [&](const std::string& name) {
          return documents.count(name) || std::find(deleted.begin(), deleted.end(), name) != deleted.end();
        });
      }
      queueSaveAndPublish();
    }
    if (!decideAgain()) return;
  }
}

void KnowledgeKeeper::pullFromCloud() {
  // After the first successful pull, this only mirrors, so the cloud copy is merged once.
  if (stored().cloudChecked.value_or(false)) {
    mirror();
    return;
  }
  const auto loaded = CloudDocuments::load(Knowledge::indexRecordName);
  if (!loaded) {
    // Returning before cloudChecked is set means a later pull reads the cloud again.
    log().error("Knowledge in iCloud not read yet: {}", pub(loaded.error().description));
    return;
  }
  // A missing or unreadable index skips the merge, but the pull still counts as done.
  if (const auto index = Knowledge::index(*loaded)) {
    std::map<std::string, Bytes> documents;
    for (const auto& category : index->categories) {
      // An id no document can be named after (another device's data) has no
      // items to read; asking would fail every pull from now on.
      if (!CloudDatabase::isValidName(Knowledge::itemsRecordName(category.id))) continue;
      const auto fetched = CloudDocuments::fetchRecord(Knowledge::itemsRecordName(category.id));
      if (!fetched) {
        log().error("Knowledge in iCloud not read yet: {}", pub(fetched.error().description));
        // Any failed fetch abandons the whole pull without merging, so a partial cloud copy is
        // never merged.
        return;
      }
      if (*fetched)
        documents[category.id] = (*fetched)->data;
      else
        documents.erase(category.id);
    }
    const auto other = Knowledge::store(index->categories, documents);
    {
      std::lock_guard lock(storedLock_);
      // The cloud copy is merged into the local store rather than replacing it.
      stored_.store = stored_.store.merged(other.categories, other.items);
    }
    queueSaveAndPublish();
  }
  {
    std::lock_guard lock(storedLock_);
    // This must be set before mirror(), which returns early until cloudChecked is true.
    stored_.cloudChecked = true;
  }
  queueSaveAndPublish();
  mirror();
}

void KnowledgeKeeper::eraseInCloud(const std::vector<std::string>& recordNames) {
  if (CloudDocuments::isAvailable()) {
    // The result of each delete is not checked here.
    for (const auto& name : recordNames) CloudDocuments::deleteRecord(name);
  } else if (!recordNames.empty()) {
    // Kept so the next mirror deletes what this device put there.
    {
      std::lock_guard lock(storedLock_);
      auto& pending = stored_.pendingCloudDeletes;
      // Duplicates are skipped so the list grows by each name at most once.
      for (const auto& name : recordNames)
        if (std::find(pending.begin(), pending.end(), name) == pending.end()) pending.push_back(name);
    }
    queueSaveAndPublish();
  }
  // Also runs when the cloud was unavailable; mirror then returns early, leaving the pending list
  // for a later run.
  mirror();
}

}  // namespace sayloom
