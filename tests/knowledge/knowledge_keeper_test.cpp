// The keeper's state file, pages and commits in a temporary home.
#include "knowledge/KnowledgeKeeper.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "platform/store/Files.h"
#include "platform/text/JsonWriter.h"
#include "support/KnowledgeSamples.h"
#include "support/TempHome.h"
#include "support/TestSupport.h"

namespace sayloom {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Runs each keeper against a temporary home; the helpers locate the keeper's state file and its
// folder of Markdown pages.
class KnowledgeKeeperTest : public test::TempHomeTest {
 protected:
  fs::path file() const { return tempHome.home() / ".sayloom" / "knowledge.json"; }
  fs::path pages() const { return tempHome.home() / ".sayloom" / "Knowledge"; }
  // Reads the state file as JSON; a missing file parses as null, so a lookup on it shows absence
  // instead of failing on read.
  nlohmann::json fileJson() const { return nlohmann::json::parse(Files::read(file()).value_or("null")); }
  std::size_t pageCount() const {
    std::size_t count = 0;
    // Counts only .md files, because the pages folder may also hold files the keeper must leave
    // alone.
    for (const auto& entry : fs::directory_iterator(pages())) count += entry.path().extension() == ".md";
    return count;
  }

  // A test main queue: published state reaches observers only when the test runs this queue.
  test::ScopedMainQueue main;
};

TEST_F(KnowledgeKeeperTest, FreshStartWritesFileAndPagesOnFirstChange) {
  AppSettings::shared().setSelectedLanguage("en");
  KnowledgeKeeper keeper;
  const auto state = keeper.stored();
  // With English selected, the defaults give seven categories and a device id of uppercase
  // hexadecimal digits in 8-4-4-4-12 form.
  EXPECT_EQ(state.store.categories.size(), 7u);
  EXPECT_EQ(state.store.categories[0].name, "Sales & pricing");
  ASSERT_TRUE(state.deviceID);
  EXPECT_TRUE(std::regex_match(*state.deviceID,
                               std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")));
  EXPECT_FALSE(fs::exists(file()));  // loading writes nothing

  // A sibling of the pages folder whose name starts the same way, plus files placed in the folder
  // before the first save, check what the page rewrite may remove.
  std::ofstream(pages().string() + "-probe");  // not in the pages folder: untouched
  fs::create_directories(pages());
  std::ofstream(pages() / "Handmade.md") << "x";
  std::ofstream(pages() / "keep.txt") << "x";
  // The first commit saves the file and writes one page per default category, 7 in all. The
  // hand-made .md page is removed, while keep.txt and the sibling survive.
  ASSERT_TRUE(keeper.commit(0, [](auto& s) { s.report = "Nothing new to file."; }));
  keeper.waitForIdle();
  const auto json = fileJson();
  EXPECT_EQ(json["report"], "Nothing new to file.");
  EXPECT_EQ(json["deviceID"], *state.deviceID);
  EXPECT_EQ(pageCount(), 7u);
  EXPECT_FALSE(fs::exists(pages() / "Handmade.md"));
  EXPECT_TRUE(fs::exists(pages() / "keep.txt"));

  std::vector<std::optional<std::string>> seen;
  auto watch = keeper.observeState([&](const auto& published) { seen.push_back(published.report); });
  // stored() already has the report, but state() lacks it until the main queue runs; after
  // runUntilIdle both agree and the observer has seen exactly one publication.
  EXPECT_FALSE(keeper.state().report);  // published on the main queue only
  main->runUntilIdle();
  EXPECT_EQ(keeper.state(), keeper.stored());
  EXPECT_EQ(seen, std::vector<std::optional<std::string>>{"Nothing new to file."});

  // Clearing the report removes its key from the file rather than writing a null.
  keeper.setReport(std::nullopt);
  keeper.waitForIdle();
  EXPECT_FALSE(fileJson().contains("report"));

  // Chinese dictation gets Chinese category names.
  fs::remove(file());
  AppSettings::shared().setSelectedLanguage("zh");
  // A new keeper with no file takes its default category names from the selected language.
  KnowledgeKeeper chinese;
  EXPECT_EQ(chinese.stored().store.categories[0].name, "销售与报价");
}

TEST_F(KnowledgeKeeperTest, ReloadKeepsDatesHashesAndData) {
  const auto when = test::utc("2025-03-01T08:15:30Z") + 123ms;
  // A value above the signed 64-bit range checks that hashes in `mirrored` survive the round trip
  // as unsigned numbers.
  const std::uint64_t big = (std::uint64_t{1} << 63) + 12345;
  std::string device;
  {
    KnowledgeKeeper keeper;
    device = *keeper.stored().deviceID;
    keeper.commit(0, [&](auto& s) {
      s.lastRun = when;
      s.cursor.readUpTo = when;
      s.mirrored["Knowledge.json"] = big;
      s.mirrored["Knowledge-sales.md"] = 7;
      s.store.items.push_back(test::sampleItem("i1", "sales", when));
    });
    keeper.waitForIdle();
  }
  // lastRun is stored as milliseconds since the epoch. 2025-03-01T08:15:30Z is 1740816930 seconds,
  // and the 123 ms make 1740816930123, so reloading restores the exact time.
  EXPECT_EQ(fileJson()["lastRun"], 1740816930123);
  KnowledgeKeeper reloaded;
  const auto state = reloaded.stored();
  EXPECT_EQ(state.lastRun, when);
  EXPECT_EQ(state.cursor.readUpTo, when);
  EXPECT_EQ(state.mirrored.at("Knowledge.json"), big);
  EXPECT_EQ(state.deviceID, device);
  EXPECT_EQ(state.store.items.at(0).lastSeen, when);
}

TEST_F(KnowledgeKeeperTest, UndecodableFileIsKeptAsideAndDefaultsUsed) {
  // Removing either key makes the file undecodable. The keeper then starts from defaults, so the
  // earlier report is gone, and moves the file aside under a name beginning
  // knowledge.json.unreadable- instead of overwriting it.
  for (const char* key : {"backlog", "mirrored"}) {
    std::string device;
    {
      KnowledgeKeeper keeper;
      keeper.commit(0, [](auto& s) { s.report = "mine"; });
      keeper.waitForIdle();
    }
    auto json = fileJson();
    json.erase(key);
    Files::writeAtomically(file(), json.dump());
    KnowledgeKeeper keeper;
    EXPECT_FALSE(keeper.stored().report) << key;
    std::size_t aside = 0;
    for (const auto& entry : fs::directory_iterator(file().parent_path()))
      aside += entry.path().filename().string().starts_with("knowledge.json.unreadable-");
    EXPECT_GE(aside, 1u) << key;
  }
  // A missing deviceID keeps the data and gets a new identity.
  auto json = fileJson();
  KnowledgeKeeper first;
  first.commit(0, [](auto& s) { s.report = "kept"; });
  first.waitForIdle();
  json = fileJson();
  // Unlike the keys above, a missing deviceID does not reject the file: the report is kept and a
  // new id is made.
  json.erase("deviceID");
  Files::writeAtomically(file(), json.dump());
  KnowledgeKeeper second;
  EXPECT_EQ(second.stored().report, "kept");
  EXPECT_TRUE(second.stored().deviceID);
}

TEST_F(KnowledgeKeeperTest, AFileThatCannotBeReadIsKeptAsideNotReplaced) {
  // A folder in the file's place cannot be read (as EACCES or EIO cannot):
  // never taken for a missing file and overwritten by the next save.
  fs::create_directories(file());
  std::ofstream(file() / "inside.txt") << "the user's";
  KnowledgeKeeper keeper;
  keeper.commit(0, [](auto& s) { s.report = "fresh"; });
  keeper.waitForIdle();
  EXPECT_EQ(fileJson()["report"], "fresh");
  std::size_t aside = 0;
  for (const auto& entry : fs::directory_iterator(file().parent_path())) {
    if (!entry.path().filename().string().starts_with("knowledge.json.unreadable-")) continue;
    ++aside;
    EXPECT_EQ(Files::read(entry.path() / "inside.txt"), "the user's");
  }
  EXPECT_EQ(aside, 1u);
}

TEST_F(KnowledgeKeeperTest, EraseResetsAndRefusesStaleCommits) {
  // With vocabulary sync off, no mirror fills `mirrored` again after the erase, so its emptiness
  // can be checked.
  AppSettings::shared().setVocabularySync(false);  // no mirror refilling `mirrored`
  KnowledgeKeeper keeper;
  const auto before = keeper.stored();
  keeper.commit(0, [](auto& s) {
    s.report = "old";
    s.lastRun = Clock::shared().now();
    s.backlog = true;
    s.cloudChecked = true;
    s.mirrored["Knowledge.json"] = 1;
    s.store.items.push_back(test::sampleItem("i1", "sales", Clock::shared().now()));
  });
  fs::create_directories(tempHome.home() / ".sayloom" / "meetings");
  std::ofstream(tempHome.home() / ".sayloom" / "meetings" / "Notes.md") << "Agreed.";
  const auto start = Clock::shared().now();
  // Erasing bumps the generation to 1 and clears the items, mirrored hashes, report, lastRun and
  // backlog. It keeps cloudChecked and the device id, and moves both read cursors to the erase
  // time so older dictation is not read back in.
  keeper.eraseAll();
  keeper.waitForIdle();
  const auto erased = keeper.stored();
  EXPECT_EQ(keeper.generation(), 1);
  EXPECT_TRUE(erased.store.items.empty());
  EXPECT_TRUE(erased.mirrored.empty());
  EXPECT_FALSE(erased.report || erased.lastRun || erased.backlog);
  EXPECT_EQ(erased.cloudChecked, true);
  EXPECT_EQ(erased.deviceID, before.deviceID);
  ASSERT_TRUE(erased.cursor.readUpTo);
  EXPECT_GE(*erased.cursor.readUpTo, start);
  EXPECT_EQ(erased.cursor.phoneReadUpTo, erased.cursor.readUpTo);
  // Meeting notes present at erase time are recorded with their time, so they are not read again.
  ASSERT_EQ(erased.cursor.meetings.count("Notes.md"), 1u);  // notes as they stand are not read again
  EXPECT_GT(erased.cursor.meetings.at("Notes.md"), start - 1h);

  const std::string onDisk = Files::read(file()).value();
  // This commit names generation 0, older than the erase, so it is refused and neither the file
  // nor the stored state changes.
  EXPECT_FALSE(keeper.commit(0, [](auto& s) { s.report = "stale"; }));
  keeper.waitForIdle();
  EXPECT_EQ(Files::read(file()).value(), onDisk);
  EXPECT_FALSE(keeper.stored().report);
}

TEST_F(KnowledgeKeeperTest, PurgeSavesOnlyWhenSomethingWasRemoved) {
  AppSettings::shared().setSessionBlacklist({"com.secret.app"});
  KnowledgeKeeper keeper;
  keeper.purgeExcludedApps();
  keeper.waitForIdle();
  // The blacklist matches nothing, so there is no save and no file is created.
  EXPECT_FALSE(fs::exists(file()));  // nothing to remove: no save

  auto item = test::sampleItem("i1", "sales", Clock::shared().now());
  item.examples = {{.quote = "secret plans", .date = item.lastSeen, .source = "Secret", .bundleID = "com.secret.app"}};
  keeper.commit(0, [&](auto& s) { s.store.items = {item}; });
  keeper.waitForIdle();
  // Removing the file first shows that the purge saves again once it has removed an item.
  fs::remove(file());
  keeper.purgeExcludedApps();
  keeper.waitForIdle();
  EXPECT_TRUE(keeper.stored().store.items.empty());
  EXPECT_TRUE(fileJson()["store"]["items"].empty());
}

// Checks fnv1a64, the 64-bit FNV-1a hash used for the mirrored hashes, against known outputs.
TEST(KnowledgeKeeperHash, Fnv1a64Vectors) {
  auto hash = [](std::string_view text) {
    return KnowledgeKeeper::fnv1a64({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  };
  EXPECT_EQ(hash(""), 0xcbf29ce484222325ull);
  EXPECT_EQ(hash("a"), 0xaf63dc4c8601ec8cull);
  EXPECT_EQ(hash("foobar"), 0x85944171f73967e8ull);
}

}  // namespace
}  // namespace sayloom
