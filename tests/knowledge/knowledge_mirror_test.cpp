// The knowledge base's cloud mirror, pull and erase against an in-memory
// cloud database (for counting and failures) and the folder store.
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "history/CloudDocuments.h"
#include "knowledge/KnowledgeKeeper.h"
#include "knowledge/KnowledgeRecords.h"
#include "platform/store/FolderCloudDatabase.h"
#include "platform/store/SafeName.h"
#include "support/KnowledgeSamples.h"
#include "support/TempHome.h"
#include "support/TestSupport.h"
#include "support/platform/FakeCloudDatabase.h"

namespace sayloom {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Installs a fake cloud database for each test, with English selected and vocabulary sync on.
class KnowledgeMirrorTest : public test::TempHomeTest {
 protected:
  KnowledgeMirrorTest() {
    // Members are initialized before this body runs, so the keeper already exists when settings
    // are reset and the cloud is installed.
    AppSettings::resetSharedForTesting();
    AppSettings::shared().setSelectedLanguage("en");
    AppSettings::shared().setVocabularySync(true);
    CloudDatabase::install(cloud);
  }
  // The keeper is destroyed first, before the cloud is uninstalled and the shared settings are
  // reset.
  ~KnowledgeMirrorTest() override {
    keeper.reset();
    CloudDatabase::install(nullptr);
    AppSettings::resetSharedForTesting();
  }
  // Marks the cloud as already checked, which mirror() requires before it writes anything.
  void checked() {
    keeper->commit(0, [](auto& s) { s.cloudChecked = true; });
  }
  // The fake cloud's current write count for each given document name, to spot which documents a
  // mirror rewrote.
  std::map<std::string, int> writes(const std::map<std::string, Bytes>& names) const {
    std::map<std::string, int> out;
    for (const auto& [name, bytes] : names) out[name] = cloud->writes(name);
    return out;
  }
  // The documents, by name, that the keeper builds for its current store and device id.
  std::map<std::string, Bytes> documents() { return keeper->records(keeper->stored().store, keeper->stored().deviceID); }

  std::shared_ptr<FakeCloudDatabase> cloud = std::make_shared<FakeCloudDatabase>();
  test::ScopedMainQueue main;
  std::unique_ptr<KnowledgeKeeper> keeper = std::make_unique<KnowledgeKeeper>();
};

TEST_F(KnowledgeMirrorTest, GateOwnershipAndChangedDocumentsOnly) {
  keeper->mirror();  // not checked yet: nothing
  EXPECT_FALSE(cloud->document("Knowledge.json"));
  checked();
  keeper->mirror();
  const auto first = documents();
  // The counts are 15 documents for seven categories, 5 for two and 17 for eight: one index plus
  // two per category, as the travel category's .json and .md show.
  ASSERT_EQ(first.size(), 15u);
  for (const auto& [name, bytes] : first) EXPECT_EQ(cloud->document(name), bytes) << name;
  // The uploaded index names this device as owner, and mirrored records every uploaded document.
  const auto index = Knowledge::index(cloud->document("Knowledge.json"));
  ASSERT_TRUE(index);
  EXPECT_EQ(index->owner, keeper->stored().deviceID);
  EXPECT_EQ(keeper->stored().mirrored.size(), 15u);

  const auto before = writes(first);
  // A second mirror with no change sends nothing, because every document's hash matches mirrored.
  keeper->mirror();
  EXPECT_EQ(writes(first), before);  // unchanged: nothing sent

  // A rename changes only the index and that category's page; its items document is not rewritten.
  keeper->commit(0, [](auto& s) { s.store.rename("ideas", "Plans"); });
  keeper->mirror();
  std::set<std::string> rewritten;
  for (const auto& [name, count] : writes(first))
    if (count != before.at(name)) rewritten.insert(name);
  EXPECT_EQ(rewritten, (std::set<std::string>{"Knowledge.json", "Knowledge-ideas.md"}));

  // Another device owns the copy: nothing is written.
  cloud->setDocument("Knowledge.json", Knowledge::indexData(1, "OTHER-DEVICE", keeper->stored().store.categories));
  keeper->commit(0, [](auto& s) { s.store.rename("ideas", "Later"); });
  const auto owned = writes(first);
  keeper->mirror();
  EXPECT_EQ(writes(first), owned);
}

TEST_F(KnowledgeMirrorTest, FailedSaveKeepsWhatWasSavedBeforeIt) {
  checked();
  // Two categories give five documents.
  keeper->commit(0, [](auto& s) { s.store.categories.resize(2); });
  const auto names = documents();
  ASSERT_EQ(names.size(), 5u);
  auto third = std::next(names.begin(), 2)->first;
  // The third document in name order fails once. The mirror records the two written before it but
  // not the failed one or any after it, and the next mirror writes all five.
  cloud->failNext(third, {CloudError::internalError, "offline"});
  keeper->mirror();
  keeper->waitForIdle();
  const auto mirrored = keeper->stored().mirrored;
  EXPECT_EQ(mirrored.size(), 2u);
  EXPECT_EQ(mirrored.count(third), 0u);
  keeper->mirror();
  EXPECT_EQ(keeper->stored().mirrored.size(), 5u);
}

TEST_F(KnowledgeMirrorTest, PullMergesOnceThenOnlyMirrors) {
  Knowledge::Category travel{"travel", "Travel", "Trips"};
  Knowledge::Category odd{"../x", "Odd", "Another device's id"};
  Knowledge::Item trip = test::sampleItem("t1", "travel", test::utc("2025-03-01T00:00:00Z"));
  // The remote index, from another device, lists travel and an id holding a path step; only travel
  // has an items document.
  cloud->setDocument("Knowledge.json", Knowledge::indexData(1, "OTHER-DEVICE", {travel, odd}));
  cloud->setDocument("Knowledge-travel.json", Knowledge::itemsData({trip}));
  // The first pull merges the remote items, sets cloudChecked and drops the category whose id
  // could name a path. Because another device owns the index, nothing is written back.
  keeper->pullFromCloud();
  keeper->waitForIdle();
  auto state = keeper->stored();
  EXPECT_EQ(state.cloudChecked, true);
  ASSERT_EQ(state.store.items.size(), 1u);
  EXPECT_EQ(state.store.items[0].id, "t1");
  // An id that could name a path is not taken in.
  EXPECT_FALSE(std::any_of(state.store.categories.begin(), state.store.categories.end(),
                           [](const auto& c) { return c.id == "../x"; }));
  EXPECT_FALSE(fs::exists(tempHome.home() / ".sayloom" / "x.md"));
  // Foreign owner: the pull's mirror wrote nothing.
  EXPECT_EQ(cloud->writes("Knowledge.json"), 0);

  Knowledge::Item later = test::sampleItem("t2", "travel", test::utc("2025-03-02T00:00:00Z"));
  cloud->setDocument("Knowledge-travel.json", Knowledge::itemsData({trip, later}));
  // cloudChecked is now set, so a later pull does not merge the remote items again.
  keeper->pullFromCloud();
  EXPECT_EQ(keeper->stored().store.items.size(), 1u);  // not merged again
}

TEST_F(KnowledgeMirrorTest, EraseDeletesListedDocumentsAndUploadsTheFreshStore) {
  checked();
  keeper->commit(0, [](auto& s) { s.store.categories.push_back({"travel", "Travel", "Trips"}); });
  keeper->mirror();
  // Eight categories give 17 documents.
  ASSERT_EQ(keeper->stored().mirrored.size(), 17u);
  // Erase removes each mirrored document, including travel's two that the fresh store lacks, then
  // uploads the fresh store's 15.
  keeper->eraseAll();
  keeper->waitForIdle();
  EXPECT_FALSE(cloud->document("Knowledge-travel.json"));
  EXPECT_FALSE(cloud->document("Knowledge-travel.md"));
  EXPECT_EQ(cloud->removeCalls("Knowledge-travel.json"), 1);
  EXPECT_EQ(keeper->stored().mirrored.size(), 15u);
  for (const auto& [name, bytes] : documents()) EXPECT_EQ(cloud->document(name), bytes) << name;
}

TEST_F(KnowledgeMirrorTest, EraseWithoutTheCloudLeavesTheNamesForTheNextMirror) {
  checked();
  keeper->commit(0, [](auto& s) { s.store.categories.push_back({"travel", "Travel", "Trips"}); });
  keeper->mirror();
  // With no account, the erase cannot delete: all 17 names wait in pendingCloudDeletes and the
  // remote documents stay.
  cloud->setStatus(CloudDatabase::AccountStatus::noAccount);
  keeper->eraseAll();
  keeper->waitForIdle();
  EXPECT_EQ(keeper->stored().pendingCloudDeletes.size(), 17u);
  EXPECT_TRUE(cloud->document("Knowledge-travel.json"));
  cloud->setStatus(CloudDatabase::AccountStatus::available);
  // Once the account is back, the next mirror performs the pending deletes, empties the list and
  // uploads the 15 fresh documents.
  keeper->mirror();
  keeper->waitForIdle();
  EXPECT_FALSE(cloud->document("Knowledge-travel.json"));
  EXPECT_TRUE(keeper->stored().pendingCloudDeletes.empty());
  EXPECT_EQ(keeper->stored().mirrored.size(), 15u);
}

TEST_F(KnowledgeMirrorTest, FolderStoreTakesTheWholeCopy) {
  // With an empty folder-backed store, the pull finds no index, so the keeper uploads its whole
  // copy and names itself owner.
  auto folder = std::make_shared<FolderCloudDatabase>(tempHome.root() / "cloud");
  CloudDatabase::install(folder);
  keeper->pullFromCloud();
  keeper->waitForIdle();
  const auto state = keeper->stored();
  EXPECT_EQ(state.mirrored.size(), 15u);
  const auto index = Knowledge::index(*CloudDocuments::load("Knowledge.json"));
  ASSERT_TRUE(index);
  EXPECT_EQ(index->owner, state.deviceID);
  // Each recorded hash must equal fnv1a64 of the bytes now stored in the folder.
  for (const auto& [name, hash] : state.mirrored) {
    const auto bytes = CloudDocuments::load(name);
    ASSERT_TRUE(bytes && *bytes) << name;
    EXPECT_EQ(KnowledgeKeeper::fnv1a64(**bytes), hash) << name;
  }
}

// Every regular file under `root`, by path.
std::set<fs::path> filesUnder(const fs::path& root) {
  std::set<fs::path> out;
  // Walks the tree recursively, collecting regular files and leaving directories out.
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (entry.is_regular_file()) out.insert(entry.path());
  return out;
}

TEST_F(KnowledgeMirrorTest, SyncFolderWrittenByHandCannotPlacePagesOutsideTheKnowledgeFolder) {
  const fs::path syncFolder = tempHome.root() / "cloud";
  CloudDatabase::install(std::make_shared<FolderCloudDatabase>(syncFolder));
  fs::create_directories(syncFolder);
  // What someone who can write to the shared folder might put there.
  std::ofstream(syncFolder / "Knowledge.json") << R"({"version":1,"owner":"OTHER","categories":[
    {"id":"../../escaped","name":"***","about":"a"},
    {"id":"/tmp/sayloom-absolute","name":"***","about":"b"},
    {"id":"a/b","name":"","about":"c"},
    {"id":"..","name":"?","about":"d"},
    {"id":"","name":"*","about":"e"},
    {"id":"nul\u0000id","name":"*","about":"f"},
    {"id":")" + std::string(300, 'x') + R"(","name":"*","about":"g"},
    {"id":".hidden","name":"*","about":"h"},
    {"id":"travel","name":"Travel","about":"Trips"}]})";
  const std::string trip = R"([{"id":"t1","category":"travel","title":"Window seats","takeaway":"Book early.",
    "notes":[],"examples":[],"superseded":[],"mentions":1,"firstSeen":"2025-03-01T00:00:00Z","lastSeen":"2025-03-01T00:00:00Z"}])";
  std::ofstream(syncFolder / "Knowledge-travel.json") << trip;
  // A snapshot of existing files, so only the files the pull creates are checked afterwards.
  const auto before = filesUnder(tempHome.root());

  keeper->pullFromCloud();
  keeper->waitForIdle();

  std::vector<std::string> ids;
  for (const auto& category : keeper->stored().store.categories) ids.push_back(category.id);
  EXPECT_NE(std::find(ids.begin(), ids.end(), "travel"), ids.end());
  // Every category id the keeper keeps passes SafeName::isSafe, and travel is among them.
  for (const auto& id : ids) EXPECT_TRUE(SafeName::isSafe(id)) << id;
  const fs::path pages = tempHome.home() / ".sayloom" / "Knowledge";
  // Pages are named after the category's name, here Travel.md, inside the pages folder.
  EXPECT_TRUE(fs::exists(pages / "Travel.md"));
  EXPECT_FALSE(fs::exists(tempHome.home() / "escaped.md"));
  EXPECT_FALSE(fs::exists("/tmp/sayloom-absolute.md"));
  // Everything new is the keeper's own state, its pages or the shared copy.
  for (const auto& file : filesUnder(tempHome.root())) {
    if (before.count(file)) continue;
    const bool own = file == tempHome.home() / ".sayloom" / "knowledge.json" || file.parent_path() == pages ||
                     file.parent_path() == syncFolder;
    EXPECT_TRUE(own) << file;
  }
}

}  // namespace
}  // namespace sayloom
