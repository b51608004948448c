/*
 * Exercises RecordingArchive against a temporary home and a FakeClock fixed at kStart, so item
 * dates, the seven-day listing window and index contents are exact values the tests can compare.
 * The fixture builds paths to the archive folder and its index.json, seeds an index plus matching
 * audio files the way an earlier run would leave them, and lists folder entries by name. Most
 * tests call keep, setText, prune or deleteAll and then check three things: the parsed index,
 * recentItems, and the set of names in the folder.
 */
#include "support/platform/FakeClock.h"
#include "audio/RecordingArchive.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/store/Files.h"
#include "platform/text/Json.h"
#include "platform/text/Uuid.h"
#include "support/TempHome.h"
#include "support/TestSupport.h"

namespace sayloom {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Item = RecordingArchive::Item;

// Seconds since the Unix epoch; the index stores dates relative to the reference date, so keep()
// at this instant writes 1'750'000'000 − 978'307'200 = 771'692'800.
const TimePoint kStart = TimePoint(std::chrono::seconds(1'750'000'000));

class RecordingArchiveTest : public test::TempHomeTest {
 protected:
  // The archive takes its time from this FakeClock; it stays at kStart until a test calls advance,
  // which is why a fresh keep is dated exactly kStart.
  test::Installed<Clock, FakeClock> clock{std::make_shared<FakeClock>(kStart)};

  // The tests also require RecordingArchive::folderURL() to equal this path.
  fs::path folder() const { return tempHome.dataHome() / "Sayloom" / "Recordings"; }
  fs::path indexPath() const { return folder() / "index.json"; }

  // Fields are audio bytes, file extension and duration in seconds, in that order; the defaults
  // give a ".m4a" file holding "m4a-bytes" and 2.5 seconds.
  static TranscriptionRequest::Audio audio(const std::string& bytes = "m4a-bytes", const std::string& ext = "m4a",
                                           double seconds = 2.5) {
    return {bytesOf(bytes), ext, seconds};
  }

  // Lists only the top level, so a nested directory counts as one name; directory_iterator throws
  // if the folder is missing, so callers that may lack it check fs::exists first.
  std::set<std::string> folderNames() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder())) names.insert(entry.path().filename().string());
    return names;
  }

  nlohmann::json index() const { return nlohmann::json::parse(*Files::read(indexPath())); }

  // Parent directories are created first so a test can seed into a folder that does not yet exist;
  // binary mode writes the bytes unchanged.
  void writeFile(const fs::path& path, const std::string& contents) const {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << contents;
  }

  // An index written as another run of the program would have left it, with the audio files.
  void seed(const std::vector<Item>& items) const {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& item : items) {
      // Uses the same reference-date encoding the archive writes, so a seeded index reads back
      // like a real one.
      nlohmann::json object = {{"id", item.id},
                               {"date", Json::encodeDate(item.date, DateEncoding::secondsSinceReferenceDate)},
                               {"seconds", item.seconds},
                               {"language", item.language},
                               {"fileExtension", item.fileExtension}};
      // The key is left out when there is no text, matching entries that keep() writes.
      if (item.text) object["text"] = *item.text;
      list.push_back(object);
      // Each seeded entry gets a file under its own fileName(), so tests can watch it be deleted
      // or kept.
      writeFile(folder() / item.fileName(), "audio of " + item.id);
    }
    // Written compact and after the audio files, in the same order as the vector, so the first
    // item is the first index entry.
    writeFile(indexPath(), list.dump());
  }

  // Random UUID, 1 second of "wav" audio in "en"; only the date and optional text vary between
  // seeded items.
  static Item item(TimePoint date, std::optional<std::string> text = std::nullopt) {
    return {Uuid::generate(), date, 1.0, "en", "wav", std::move(text)};
  }
};

TEST_F(RecordingArchiveTest, KeepIntoAnEmptyFolder) {
  ASSERT_FALSE(fs::exists(folder()));
  auto kept = RecordingArchive::keep(audio(), "mixed");
  ASSERT_TRUE(kept.has_value());
  // 36 characters is a hyphenated UUID string.
  EXPECT_EQ(kept->id.size(), 36u);
  EXPECT_EQ(kept->date, kStart);
  EXPECT_EQ(kept->seconds, 2.5);
  EXPECT_EQ(kept->language, "mixed");
  EXPECT_EQ(kept->fileExtension, "m4a");
  EXPECT_FALSE(kept->text.has_value());

  EXPECT_EQ(folderNames(), (std::set<std::string>{"index.json", kept->id + ".m4a"}));
  EXPECT_EQ(*Files::read(folder() / (kept->id + ".m4a")), "m4a-bytes");
  // Only the owner's read, write and execute bits may be set on a folder keep() creates.
  EXPECT_EQ(fs::status(folder()).permissions() & fs::perms::all, fs::perms::owner_all);

  const std::string raw = *Files::read(indexPath());
  EXPECT_EQ(raw.find('\n'), std::string::npos);  // compact
  const auto list = nlohmann::json::parse(raw);
  ASSERT_EQ(list.size(), 1u);
  const nlohmann::json expected = {{"id", kept->id},  {"date", 1'750'000'000.0 - 978'307'200.0},
                                   {"seconds", 2.5},  {"language", "mixed"},
                                   {"fileExtension", "m4a"}};
  EXPECT_EQ(list[0], expected);
  EXPECT_EQ(RecordingArchive::recentItems(), std::vector<Item>{*kept});
  EXPECT_EQ(RecordingArchive::folderURL(), folder());
}

TEST_F(RecordingArchiveTest, NewestFirstAndTheIndexRoundTrips) {
  auto first = RecordingArchive::keep(audio("a", "wav", 1.25), "zh");
  clock->advance(1.5s);
  auto second = RecordingArchive::keep(audio("b"), "en");
  ASSERT_TRUE(first && second);
  RecordingArchive::setText("你好 / hello \"quoted\"", first->id);
  // Mirrors the stored text in the local copy so the equality below compares whole items.
  first->text = "你好 / hello \"quoted\"";
  EXPECT_EQ(RecordingArchive::recentItems(), (std::vector<Item>{*second, *first}));
  // Index entry 0 is the newer keep; its date is exactly 1.5 s later, so fractional seconds
  // survive the round trip.
  EXPECT_EQ(index()[1]["date"].get<double>() + 1.5, index()[0]["date"].get<double>());
}

TEST_F(RecordingArchiveTest, SevenDayWindow) {
  auto old = RecordingArchive::keep(audio("old"), "en");
  ASSERT_TRUE(old);
  // 604'800 s is 7 × 24 × 3600.
  clock->advance(std::chrono::seconds(604'800));
  EXPECT_TRUE(RecordingArchive::recentItems().empty());  // exactly 7 days old is no longer recent
  clock->advance(1s);
  EXPECT_TRUE(RecordingArchive::recentItems().empty());
  EXPECT_EQ(index().size(), 1u);  // listing does not rewrite
  EXPECT_TRUE(fs::exists(folder() / old->fileName()));

  // This write drops the stale entry and its file, which the listing alone left in place.
  auto fresh = RecordingArchive::keep(audio("new"), "en");
  ASSERT_TRUE(fresh);
  EXPECT_EQ(RecordingArchive::recentItems(), std::vector<Item>{*fresh});
  EXPECT_EQ(folderNames(), (std::set<std::string>{"index.json", fresh->fileName()}));
}

TEST_F(RecordingArchiveTest, KeepsAtMost300) {
  std::vector<Item> items;
  // Dates run from 1 to 300 seconds before kStart, so items[0] is the newest and items[299] the
  // oldest.
  for (int i = 0; i < 300; ++i) items.push_back(item(kStart - std::chrono::seconds(i + 1)));
  seed(items);
  auto kept = RecordingArchive::keep(audio(), "en");
  ASSERT_TRUE(kept);
  const auto recent = RecordingArchive::recentItems();
  ASSERT_EQ(recent.size(), 300u);
  EXPECT_EQ(recent.front(), *kept);
  EXPECT_EQ(recent.back(), items[298]);
  // Keeping a 301st item removes the oldest entry and its file; 301 names are index.json plus 300
  // recordings.
  EXPECT_FALSE(fs::exists(folder() / items[299].fileName()));
  EXPECT_TRUE(fs::exists(folder() / items[298].fileName()));
  EXPECT_EQ(folderNames().size(), 301u);
}

TEST_F(RecordingArchiveTest, StrayFilesGoAtEveryWrite) {
  struct Row {
    const char* name;
    std::function<void(const Item& known)> write;
  };
  const Row rows[] = {
      {"keep", [](const Item&) { RecordingArchive::keep(audio(), "en"); }},
      {"setText", [](const Item& known) { RecordingArchive::setText("t", known.id); }},
      {"prune", [](const Item&) { RecordingArchive::prune(kStart - 24h); }},
      {"deleteAll", [](const Item&) { RecordingArchive::deleteAll(); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row starts from an empty folder so one row's result does not feed the next.
    fs::remove_all(folder());
    const Item known = item(kStart - 1h);
    seed({known});
    writeFile(folder() / "stray.txt", "x");
    writeFile(folder() / ".hidden", "x");
    // A UUID-named audio file that the index does not list counts as stray just like the others.
    writeFile(folder() / (Uuid::generate() + ".m4a"), "unindexed");
    fs::create_directories(folder() / "subfolder" / "inner");
    row.write(known);
    std::set<std::string> expected{"index.json"};
    // For deleteAll this leaves only index.json; for prune a day back, the item one hour old
    // stays.
    for (const auto& item : RecordingArchive::recentItems()) expected.insert(item.fileName());
    EXPECT_EQ(folderNames(), expected);
  }
}

TEST_F(RecordingArchiveTest, SetText) {
  const Item a = item(kStart - 2h, "old text");
  const Item b = item(kStart - 1h);
  // Seeding b before a makes a index entry 1 and b entry 0.
  seed({b, a});
  RecordingArchive::setText(std::nullopt, a.id);
  EXPECT_FALSE(index()[1].contains("text"));
  RecordingArchive::setText("new", b.id);
  EXPECT_EQ(index()[0]["text"], "new");

  const std::string before = *Files::read(indexPath());
  // The timestamp is moved back an hour so a rewrite of identical bytes still shows up as a
  // changed time.
  fs::last_write_time(indexPath(), fs::file_time_type::clock::now() - 1h);
  const auto stamp = fs::last_write_time(indexPath());
  RecordingArchive::setText("x", Uuid::generate());
  EXPECT_EQ(*Files::read(indexPath()), before);
  EXPECT_NE(fs::last_write_time(indexPath()), stamp);  // rewritten all the same
}

TEST_F(RecordingArchiveTest, PruneOnlyCutsAtItsCutoff) {
  const Item ancient = item(kStart - std::chrono::hours(24 * 30));
  const Item atCutoff = item(kStart - std::chrono::hours(24 * 20));
  const Item older = item(kStart - std::chrono::hours(24 * 20) - 1s);
  std::vector<Item> many;
  // 305 items dated 0 to 304 seconds before kStart, plus the three older ones: 308 entries.
  for (int i = 0; i < 305; ++i) many.push_back(item(kStart - std::chrono::seconds(i)));
  many.push_back(atCutoff);
  many.push_back(older);
  many.push_back(ancient);
  seed(many);

  RecordingArchive::prune(kStart - std::chrono::hours(24 * 40));
  EXPECT_EQ(index().size(), 308u);  // neither the cap nor the 7-day window applies

  RecordingArchive::prune(atCutoff.date);
  // Of the 308, only older and ancient fall below the cutoff; an entry dated exactly at the cutoff
  // stays, and as the oldest survivor it sits last.
  EXPECT_EQ(index().size(), 306u);
  EXPECT_EQ(index()[305]["id"], atCutoff.id);
  EXPECT_FALSE(fs::exists(folder() / older.fileName()));
  EXPECT_FALSE(fs::exists(folder() / ancient.fileName()));
  EXPECT_TRUE(fs::exists(folder() / atCutoff.fileName()));
}

TEST_F(RecordingArchiveTest, DeleteAllLeavesAnEmptyIndex) {
  RecordingArchive::keep(audio(), "en");
  RecordingArchive::keep(audio(), "en");
  // A set-aside index from earlier is removed along with the recordings.
  writeFile(folder() / "index.json.unreadable-20240101T000000Z", "kept aside earlier");
  EXPECT_TRUE(RecordingArchive::deleteAll());
  EXPECT_EQ(folderNames(), std::set<std::string>{"index.json"});
  EXPECT_EQ(*Files::read(indexPath()), "[]");
  EXPECT_TRUE(RecordingArchive::recentItems().empty());
}

TEST_F(RecordingArchiveTest, DeleteAllRefusesAFolderThatIsASymbolicLink) {
  const fs::path elsewhere = tempHome.root() / "precious";
  writeFile(elsewhere / "thesis.txt", "years of work");
  fs::create_directories(folder().parent_path());
  fs::create_directory_symlink(elsewhere, folder());
  // deleteAll reports failure; the linked directory keeps its file and gains no index.
  EXPECT_FALSE(RecordingArchive::deleteAll());
  EXPECT_EQ(*Files::read(elsewhere / "thesis.txt"), "years of work");
  EXPECT_FALSE(fs::exists(elsewhere / "index.json"));
}

TEST_F(RecordingArchiveTest, AnUnreadableIndexIsKeptAsideAndItsRecordingsStay) {
  // Not JSON, an object instead of an array, a bad id, a path in the extension, and a string date.
  const std::vector<std::string> badIndexes = {
      "{not json",
      R"({"id":"x"})",
      R"([{"id":"not-a-uuid","date":1,"seconds":1,"language":"en","fileExtension":"wav"}])",
      R"([{"id":"6F9619FF-8B86-4011-B42D-00C04FC964FF","date":1,"seconds":1,"language":"en","fileExtension":"../../x"}])",
      R"([{"id":"6F9619FF-8B86-4011-B42D-00C04FC964FF","date":"yesterday","seconds":1,"language":"en","fileExtension":"wav"}])",
  };
  for (const auto& bad : badIndexes) {
    SCOPED_TRACE(bad);
    fs::remove_all(folder());
    const std::string orphan = "6F9619FF-8B86-4011-B42D-00C04FC964FF.wav";
    writeFile(folder() / orphan, "a recording the broken index named");
    writeFile(indexPath(), bad);
    // An index that cannot be read lists nothing.
    EXPECT_TRUE(RecordingArchive::recentItems().empty());

    // The first keep moves the bad index aside unchanged and starts a new one, leaving the file
    // the bad index named.
    auto first = RecordingArchive::keep(audio(), "en");
    ASSERT_TRUE(first);
    auto names = folderNames();
    auto found = std::find_if(names.begin(), names.end(),
                              [](const std::string& n) { return n.starts_with("index.json.unreadable-"); });
    ASSERT_NE(found, names.end());
    const std::string aside = *found;
    EXPECT_EQ(*Files::read(folder() / aside), bad);
    EXPECT_TRUE(names.contains(orphan));

    // Later writes still leave the recordings the set-aside index may name.
    clock->advance(std::chrono::hours(24 * 8));
    // Eight days later the window drops the first keep, yet the orphan and the set-aside index
    // survive.
    auto second = RecordingArchive::keep(audio(), "en");
    ASSERT_TRUE(second);
    names = folderNames();
    EXPECT_TRUE(names.contains(orphan));
    EXPECT_TRUE(names.contains(aside));
    EXPECT_FALSE(names.contains(first->fileName()));  // dropped by the window: that one the index knew
    EXPECT_EQ(RecordingArchive::recentItems(), std::vector<Item>{*second});

    // deleteAll clears the orphan and the set-aside file too.
    RecordingArchive::deleteAll();
    EXPECT_EQ(folderNames(), std::set<std::string>{"index.json"});
  }
}

TEST_F(RecordingArchiveTest, RefusesAnUnsafeExtension) {
  // Empty, path-like, uppercase, slash-containing and ten-letter extensions; "M4A" is refused
  // although "m4a" is accepted.
  for (const char* ext : {"", "../evil", "M4A", "a/b", "toolongext"}) {
    EXPECT_FALSE(RecordingArchive::keep(audio("x", ext), "en").has_value()) << ext;
  }
  // A refused keep leaves no folder, or an empty one.
  EXPECT_TRUE(!fs::exists(folder()) || folderNames().empty());
}

TEST_F(RecordingArchiveTest, NothingIsStoredWhenTheFolderCannotBeMade) {
  // A regular file sits at the folder path, so the folder cannot be created.
  writeFile(folder(), "a file where the folder should be");
  EXPECT_FALSE(RecordingArchive::keep(audio(), "en").has_value());
  EXPECT_TRUE(RecordingArchive::recentItems().empty());
  RecordingArchive::deleteAll();
  // deleteAll leaves that file's contents alone.
  EXPECT_EQ(*Files::read(folder()), "a file where the folder should be");
}

TEST_F(RecordingArchiveTest, ConcurrentKeepsLoseNothing) {
  std::vector<std::thread> threads;
  std::mutex mutex;
  std::set<std::string> ids;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10; ++i) {
        auto kept = RecordingArchive::keep(audio(), "en");
        // A failed keep adds no id, so 40 ids below means all 40 keeps succeeded with distinct
        // ids.
        if (!kept) continue;
        std::lock_guard lock(mutex);
        ids.insert(kept->id);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ids.size(), 40u);
  std::set<std::string> listed;
  for (const auto& item : RecordingArchive::recentItems()) listed.insert(item.id);
  EXPECT_EQ(listed, ids);
  // index.json plus one file per keep.
  EXPECT_EQ(folderNames().size(), 41u);
}

}  // namespace
}  // namespace sayloom
