/*
 * Runs the CloudDocuments operations against two backends, a folder on disk and an in-memory fake.
 * Both sit behind a wrapper that counts stored writes and can slip a competing write in before a
 * save. The fixture installs the wrapper as the process-wide CloudDatabase in SetUp and installs
 * nullptr in TearDown, so every parameterised test starts and ends with no backend installed.
 * Further tests check the folder backend's location, file modes and change tags, availability when
 * the folder cannot be made or the account status fails, and the compact JSON form of
 * SyncedProfile.
 */
#include "history/CloudDocuments.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/store/FolderCloudDatabase.h"
#include "platform/text/Json.h"
#include "support/platform/FakeCloudDatabase.h"
#include "support/TempHome.h"

namespace sayloom {
namespace {

namespace fs = std::filesystem;

// Wraps a backend: counts stored writes and lets "another writer" replace the
// document just before each of the next saves, so that save sees a conflict.
class Interfering final : public CloudDatabase {
 public:
  explicit Interfering(std::shared_ptr<CloudDatabase> inner) : inner_(std::move(inner)) {}

  CloudResult<AccountStatus> accountStatus() override { return inner_->accountStatus(); }
  CloudResult<CloudRecord> fetch(const std::string& name) override { return inner_->fetch(name); }
  CloudResult<CloudRecord> save(const std::string& name, const Bytes& data,
                                const std::optional<std::string>& tag) override {
    // Each pending conflict first writes "other N" under the current tag, where N is the number of
    // conflicts left after the decrement. The save below then carries a tag that is no longer
    // current.
    if (conflicts > 0) {
      --conflicts;
      auto current = inner_->fetch(name);
      EXPECT_TRUE(inner_->save(name, bytesOf("other " + std::to_string(conflicts)),
                               current ? std::optional(current->changeTag) : std::nullopt));
    }
    auto saved = inner_->save(name, data, tag);
    // Only saves that succeed are counted, so a save refused as a conflict adds nothing to writes.
    if (saved) ++writes;
    return saved;
  }
  CloudStatus remove(const std::string& name) override { return inner_->remove(name); }
  std::string location() const override { return inner_->location(); }

  // Both counters are atomic because ConcurrentUpdatesLoseNoSuccess drives the wrapper from two
  // threads.
  std::atomic<int> conflicts{0};
  std::atomic<int> writes{0};

 private:
  std::shared_ptr<CloudDatabase> inner_;
};

struct Backend {
  std::string name;
  // make receives a folder under the temporary home; the fake backend ignores it.
  std::function<std::shared_ptr<CloudDatabase>(const fs::path& folder)> make;
};

class CloudDocumentsTest : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    // The folder backend keeps its documents in the temporary home's "cloud" directory, so nothing
    // outlives the test.
    backend = GetParam().make(tempHome.root() / "cloud");
    db = std::make_shared<Interfering>(backend);
    // Every CloudDocuments call in the test goes through this wrapper, so writes and conflicts can
    // be counted and injected.
    CloudDatabase::install(db);
  }
  void TearDown() override { CloudDatabase::install(nullptr); }

  // Expects load to succeed. It returns nullopt both when the load fails and when the document
  // does not exist; otherwise it returns the bytes as a string.
  std::optional<std::string> text(const std::string& name) {
    auto loaded = CloudDocuments::load(name);
    EXPECT_TRUE(loaded) << name;
    if (!loaded || !*loaded) return std::nullopt;
    return stringOf(**loaded);
  }

  test::TempHome tempHome;
  std::shared_ptr<CloudDatabase> backend;
  std::shared_ptr<Interfering> db;
};

TEST_P(CloudDocumentsTest, ANewNameHoldsExactlyTheBytesAndSameBytesWriteAgain) {
  EXPECT_TRUE(CloudDocuments::isAvailable());
  auto missing = CloudDocuments::fetchRecord("Doc.json");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);

  // A zero byte, 0xff and a newline show that the bytes come back exactly as stored, not as text.
  const Bytes bytes = {'{', 0, 0xff, '\n', '}'};
  ASSERT_TRUE(CloudDocuments::save("Doc.json", bytes));
  auto record = CloudDocuments::fetchRecord("Doc.json");
  ASSERT_TRUE(record && *record);
  EXPECT_EQ((*record)->data, bytes);
  EXPECT_EQ(*CloudDocuments::load("Doc.json"), bytes);

  // Saving identical bytes is not skipped: writes becomes 2, not 1.
  ASSERT_TRUE(CloudDocuments::save("Doc.json", bytes));
  EXPECT_EQ(db->writes, 2);
  EXPECT_EQ(*CloudDocuments::load("Doc.json"), bytes);
}

TEST_P(CloudDocumentsTest, ConflictsAreRetriedThreeTimes) {
  // Three injected conflicts leave the fourth attempt free, so the save still succeeds.
  db->conflicts = 3;
  ASSERT_TRUE(CloudDocuments::save("Doc.json", bytesOf("mine")));
  EXPECT_EQ(text("Doc.json"), "mine");

  // Trace: the first run sees "mine". Its save makes the wrapper write "other 3" and fails on the
  // stale tag. The next runs see "other 3", "other 2" and "other 1" in turn. The fourth save is
  // beaten by "other 0", and then update gives up with serverRecordChanged.
  db->conflicts = 4;
  int runs = 0;
  std::vector<std::optional<std::string>> seen;
  auto failed = CloudDocuments::update("Doc.json", [&](const std::optional<Bytes>& current) {
    ++runs;
    seen.push_back(current ? std::optional(stringOf(*current)) : std::nullopt);
    return std::optional(bytesOf("update"));
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, CloudError::serverRecordChanged);
  EXPECT_EQ(runs, 4);
  // Each run saw the bytes just fetched; the other writer's content stays.
  EXPECT_EQ(seen, (std::vector<std::optional<std::string>>{"mine", "other 3", "other 2", "other 1"}));
  EXPECT_EQ(text("Doc.json"), "other 0");
}

TEST_P(CloudDocumentsTest, UpdateWritesOnlyWhatTheTransformGives) {
  std::vector<std::optional<Bytes>> seen;
  // A transform that returns nullopt leaves the document as it is. A missing name stays missing
  // and an existing one is not rewritten, so writes stays at the single save.
  auto keep = [&](const std::optional<Bytes>& current) {
    seen.push_back(current);
    return std::optional<Bytes>();
  };
  ASSERT_TRUE(CloudDocuments::update("Missing.json", keep));
  EXPECT_EQ(text("Missing.json"), std::nullopt);
  ASSERT_TRUE(CloudDocuments::save("Doc.json", bytesOf("old")));
  ASSERT_TRUE(CloudDocuments::update("Doc.json", keep));
  EXPECT_EQ(seen, (std::vector<std::optional<Bytes>>{std::nullopt, bytesOf("old")}));
  EXPECT_EQ(db->writes, 1);
  EXPECT_EQ(text("Doc.json"), "old");

  // For a missing document the transform receives nullopt, and the bytes it returns are created.
  ASSERT_TRUE(CloudDocuments::update("New.json", [](const std::optional<Bytes>& current) {
    return std::optional(bytesOf(current ? "had" : "created"));
  }));
  EXPECT_EQ(text("New.json"), "created");
}

// put with bytes saves and put without bytes deletes. Deleting a name that never existed counts as
// success for put, while deleteRecord on a gone document reports unknownItem.
TEST_P(CloudDocumentsTest, PutWithoutBytesDeletesAndAMissingDocumentIsFine) {
  ASSERT_TRUE(CloudDocuments::put("Never.json", std::nullopt));
  ASSERT_TRUE(CloudDocuments::put("Doc.json", bytesOf("x")));
  EXPECT_EQ(text("Doc.json"), "x");
  ASSERT_TRUE(CloudDocuments::put("Doc.json", std::nullopt));
  EXPECT_EQ(text("Doc.json"), std::nullopt);

  auto gone = CloudDocuments::deleteRecord("Doc.json");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().code, CloudError::unknownItem);
}

TEST_P(CloudDocumentsTest, BadNamesAreRefusedAndTouchNothing) {
  const Bytes bytes = bytesOf("x");
  auto identity = [](const std::optional<Bytes>&) { return std::optional(bytesOf("y")); };
  // The refused names cover: empty, a leading dot, a slash anywhere or at the end, a parent
  // reference, a space, bytes outside ASCII and a newline.
  for (std::string name : {"", ".hidden", "..", "a/b", "../Doc.json", "a b", "caf\xc3\xa9", "x\n", "Doc.json/"}) {
    SCOPED_TRACE(name);
    // error() is taken from each result directly, so every call in the list is expected to fail.
    for (const CloudError& error :
         {CloudDocuments::save(name, bytes).error(), CloudDocuments::load(name).error(),
          CloudDocuments::update(name, identity).error(), CloudDocuments::put(name, bytes).error(),
          CloudDocuments::put(name, std::nullopt).error(), CloudDocuments::deleteRecord(name).error()})
      EXPECT_EQ(error.code, CloudError::invalidArguments);
  }
  // No write reached the backend for any refused name.
  EXPECT_EQ(db->writes, 0);
  // The backend refuses them too, whoever calls it.
  EXPECT_EQ(backend->save("../escape", bytes, std::nullopt).error().code, CloudError::invalidArguments);
  EXPECT_FALSE(fs::exists(tempHome.root() / "escape"));
}

TEST_P(CloudDocumentsTest, ConcurrentUpdatesLoseNoSuccess) {
  std::atomic<int> successes{0};
  // Two threads each try 50 increments. An update may fail with serverRecordChanged once its
  // retries run out, but every success must show in the final count. One thread can succeed at
  // most 50 times, so more than 50 successes means both threads got through.
  auto worker = [&] {
    for (int i = 0; i < 50; ++i) {
      auto updated = CloudDocuments::update("Counter.json", [](const std::optional<Bytes>& current) {
        // The stored text is parsed as a number; a missing document starts the count at 0.
        int value = current ? std::stoi(stringOf(*current)) : 0;
        return std::optional(bytesOf(std::to_string(value + 1)));
      });
      if (updated) {
        ++successes;
      } else {
        EXPECT_EQ(updated.error().code, CloudError::serverRecordChanged);
      }
    }
  };
  std::thread a(worker), b(worker);
  a.join();
  b.join();
  EXPECT_GT(successes, 50);
  EXPECT_EQ(text("Counter.json"), std::to_string(successes));
}

// Each TEST_P runs once per backend, and the backend's name becomes the test's suffix.
INSTANTIATE_TEST_SUITE_P(
    Backends, CloudDocumentsTest,
    ::testing::Values(
        Backend{"Folder", [](const fs::path& folder) { return std::make_shared<FolderCloudDatabase>(folder); }},
        Backend{"Fake", [](const fs::path&) { return std::make_shared<FakeCloudDatabase>(); }}),
    [](const auto& info) { return info.param.name; });

// MARK: the folder itself

class FolderCloudDatabaseTest : public test::TempHomeTest {};

// The same instance is asked before and after SAYLOOM_CLOUD_DIR is set. db.folder() follows the
// variable at call time and is not fixed at construction.
TEST_F(FolderCloudDatabaseTest, LivesInTheDataFolderOrWhereTheEnvironmentSays) {
  FolderCloudDatabase db;
  {
    test::ScopedEnv unset("SAYLOOM_CLOUD_DIR", std::nullopt);
    const fs::path folder = tempHome.dataHome() / "sayloom" / "cloud";
    EXPECT_EQ(db.folder(), folder);
    // Constructing the database does not make the folder; once accountStatus has answered, the
    // folder exists with mode 0700.
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_EQ(*db.accountStatus(), CloudDatabase::AccountStatus::available);
    EXPECT_EQ(test::modeOf(folder), 0700u);
    ASSERT_TRUE(db.save("Doc.json", bytesOf("x"), std::nullopt));
    EXPECT_EQ(test::modeOf(folder / "Doc.json"), 0600u);
    // The change tag depends only on the bytes, so FolderCloudDatabase::changeTag can compute the
    // expected tag from "x".
    EXPECT_EQ(db.fetch("Doc.json")->changeTag, FolderCloudDatabase::changeTag(bytesOf("x")));
  }
  const fs::path shared = tempHome.root() / "Shared Sync";
  test::ScopedEnv env("SAYLOOM_CLOUD_DIR", shared.string());
  EXPECT_EQ(db.folder(), shared);
  ASSERT_TRUE(db.save("Doc.json", bytesOf("y"), std::nullopt));
  EXPECT_TRUE(fs::exists(shared / "Doc.json"));
  // A stale tag is a conflict and changes nothing.
  auto stale = db.save("Doc.json", bytesOf("z"), FolderCloudDatabase::changeTag(bytesOf("other")));
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().code, CloudError::serverRecordChanged);
  EXPECT_EQ(db.fetch("Doc.json")->data, bytesOf("y"));
  // Saving with no tag over a document that already exists is also a conflict.
  EXPECT_EQ(db.save("Doc.json", bytesOf("z"), std::nullopt).error().code, CloudError::serverRecordChanged);
}

TEST_F(FolderCloudDatabaseTest, AFolderThatCannotBeMadeIsUnavailable) {
  // A regular file in the folder's path keeps the folder from being made. The account then reads
  // as unavailable, and a save fails with internalError.
  const fs::path file = tempHome.root() / "plain-file";
  std::ofstream(file) << "x";
  test::ScopedEnv env("SAYLOOM_CLOUD_DIR", (file / "cloud").string());
  CloudDatabase::install(std::make_shared<FolderCloudDatabase>());
  EXPECT_FALSE(CloudDocuments::isAvailable());
  auto saved = CloudDocuments::save("Doc.json", bytesOf("x"));
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().code, CloudError::internalError);
  CloudDatabase::install(nullptr);
}

// Both a status call that fails and the noAccount status make isAvailable false; only an available
// status makes it true.
TEST(FakeCloudDatabaseStatus, AFailingOrSignedOutStatusIsUnavailable) {
  auto fake = std::make_shared<FakeCloudDatabase>();
  CloudDatabase::install(fake);
  EXPECT_TRUE(CloudDocuments::isAvailable());
  fake->setStatus(CloudError{CloudError::internalError, "no answer"});
  EXPECT_FALSE(CloudDocuments::isAvailable());
  fake->setStatus(CloudDatabase::AccountStatus::noAccount);
  EXPECT_FALSE(CloudDocuments::isAvailable());
  CloudDatabase::install(nullptr);
}

TEST(SyncedProfileTest, IsCompactJsonWithBothKeysRequired) {
  SyncedProfile profile{"Writes \"Rust\" code/docs", {"Zed", "Äpfel"}};
  // The encoding is compact, escapes the slash as "\/" and keeps non-ASCII letters as they are.
  EXPECT_EQ(stringOf(profile.encode()), R"({"profile":"Writes \"Rust\" code\/docs","terms":["Zed","Äpfel"]})");
  EXPECT_EQ(SyncedProfile::decode(profile.encode()), profile);
  // Decoding needs both the profile and the terms keys; either one missing throws DecodingError.
  EXPECT_THROW(SyncedProfile::decode(bytesOf(R"({"profile":"p"})")), DecodingError);
  EXPECT_THROW(SyncedProfile::decode(bytesOf(R"({"terms":[]})")), DecodingError);
}

}  // namespace
}  // namespace sayloom
