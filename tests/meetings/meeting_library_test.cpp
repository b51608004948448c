/*
 * Tests MeetingLibrary, which keeps meeting notes in a local folder under the home and in a shared
 * folder under the cloud directory named by SAYLOOM_CLOUD_DIR, and lists, reads, searches and
 * shares them. The fixture points that variable at a path inside a temporary root and fixes TZ to
 * UTC; tests that repoint it below a regular file make the cloud store unusable. Listing takes
 * only regular top-level files ending in lowercase .md, sorted by name in descending order. read
 * and text refuse any name not listed. share writes the note and merges its row into Meetings.json
 * through MeetingIndex, and leaves a damaged index as it was.
 */
#include "meetings/MeetingLibrary.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>

#include "meetings/MeetingIndex.h"
#include "platform/store/Files.h"
#include "platform/text/Bytes.h"
#include "support/TempHome.h"
#include "support/TestSupport.h"

namespace sayloom {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;

// Parent folders are created first; binary mode writes the bytes unchanged, which the invalid
// UTF-8 case needs.
void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Reduces entries to their names so a test can compare order alone.
std::vector<std::string> names(const std::vector<MeetingLibrary::Entry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.name);
  return out;
}

class MeetingLibraryTest : public ::testing::Test {
 protected:
  // Folder under the home; it is used when the cloud store is unusable and is listed in both
  // cases.
  fs::path local() const { return home_.home() / ".sayloom" / "meetings"; }
  fs::path cloud() const { return home_.root() / "cloud"; }
  // Documents/Meetings below the cloud root; folder() returns this when the cloud store is usable.
  fs::path shared() const { return cloud() / "Documents" / "Meetings"; }

  test::TempHome home_;
  ScopedEnv zone_{"TZ", std::string("UTC")};
  // Every test starts with the cloud directory inside the temporary root, so nothing outside it is
  // touched.
  ScopedEnv cloudDir_{"SAYLOOM_CLOUD_DIR", (home_.root() / "cloud").string()};
};

TEST_F(MeetingLibraryTest, WithoutTheCloudStoreTheLocalFolderIsListedOnce) {
  // A path below a regular file can never be created as a folder, so the cloud store counts as
  // unusable.
  ScopedEnv unusable("SAYLOOM_CLOUD_DIR", (home_.root() / "file" / "cloud").string());
  write(home_.root() / "file", "not a folder");
  // The library falls back to the local folder and creates it.
  EXPECT_EQ(MeetingLibrary::folder(), local());
  EXPECT_TRUE(fs::is_directory(local()));
  // The local folder appears once, not once as itself and once as the fallback.
  EXPECT_EQ(MeetingLibrary::folders(), std::vector<fs::path>{local()});
}

TEST_F(MeetingLibraryTest, ListsBothFoldersNewestNameFirst) {
  EXPECT_EQ(MeetingLibrary::folder(), shared());
  write(shared() / "2024-05-02 0900 Later.md", "later");
  write(local() / "2024-05-01 1430 Weekly sync.md", "older\n");
  write(local() / "same.md", "local copy");
  write(shared() / "same.md", "shared copy");
  // An uppercase extension, a .txt file and a nested file are never listed; the hidden .h.md is.
  write(local() / "x.MD", "capital");
  write(local() / "notes.txt", "text");
  write(local() / "folder" / "inside.md", "nested");
  write(local() / ".h.md", "hidden");
  const auto entries = MeetingLibrary::entries();
  // Both folders are merged and sorted by name in descending byte order ('s' above '2' above '.'),
  // which puts date-prefixed names newest first; both copies of same.md are listed.
  EXPECT_EQ(names(entries), (std::vector<std::string>{"same.md", "same.md", "2024-05-02 0900 Later.md",
                                                       "2024-05-01 1430 Weekly sync.md", ".h.md"}));
  // A duplicate name reads the first listed; only listed names are read.
  EXPECT_EQ(MeetingLibrary::read("same.md"), entries[0].url.parent_path() == shared() ? "shared copy" : "local copy");
  EXPECT_EQ(MeetingLibrary::read("2024-05-01 1430 Weekly sync.md"), "older\n");
  // Only names that appear in the listing are read, so a relative path out of the folder, a nested
  // path, an unlisted extension and a missing file all give nullopt.
  for (const char* name : {"x.MD", "notes.txt", "../meetings/same.md", "folder/inside.md", "missing.md"}) {
    EXPECT_EQ(MeetingLibrary::read(name), std::nullopt) << name;
  }
  // Bytes that are not valid UTF-8 give nullopt rather than text.
  write(local() / "bad.md", std::string("\xff\xfe", 2));
  EXPECT_EQ(MeetingLibrary::read("bad.md"), std::nullopt);
}

TEST_F(MeetingLibraryTest, EntryDateFromTheNameElseTheFileTime) {
  const TimePoint modified = TimePoint(std::chrono::seconds(1700000000));
  const TimePoint may1 = TimePoint(std::chrono::seconds(1714573800));  // 2024-05-01 14:30 UTC
  // A "YYYY-MM-DD HHMM" prefix, read in the TZ the fixture sets, gives the date with or without a
  // title after it; no prefix, or an impossible month such as 13, falls back to the file time.
  EXPECT_EQ((MeetingLibrary::Entry{"2024-05-01 1430 Weekly sync.md", {}, modified}.date()), may1);
  EXPECT_EQ((MeetingLibrary::Entry{"2024-05-01 1430.md", {}, modified}.date()), may1);
  EXPECT_EQ((MeetingLibrary::Entry{"notes.md", {}, modified}.date()), modified);
  EXPECT_EQ((MeetingLibrary::Entry{"2024-13-01 1430.md", {}, modified}.date()), modified);
}

TEST_F(MeetingLibraryTest, SearchFoldsCaseAndKeepsEightUntrimmedLines) {
  std::string many;
  // 12 matching lines, each starting with two spaces.
  for (int i = 0; i < 12; ++i) many += "  Budget line " + std::to_string(i) + "\n";
  write(local() / "b.md", many);
  write(local() / "a.md", "**[00:01] 说话人 A** the BUDGET is set\n\nnothing\n");
  write(local() / "c.md", "unrelated\n");
  // The query is trimmed and matched without regard to case, so " budget " finds "Budget" and
  // "BUDGET"; 20 caps the number of files.
  const auto found = MeetingLibrary::search(" budget ", 20);
  ASSERT_EQ(found.size(), 2u);
  // Results follow the listing order (b.md sorts above a.md); c.md has no match and is left out.
  EXPECT_EQ(found[0].first, "b.md");
  // Only the first 8 of the 12 matching lines are kept, each with its leading spaces.
  ASSERT_EQ(found[0].second.size(), 8u);
  EXPECT_EQ(found[0].second[0], "  Budget line 0");
  EXPECT_EQ(found[1], (std::pair<std::string, std::vector<std::string>>{"a.md", {"**[00:01] 说话人 A** the BUDGET is set"}}));
  // A query of only whitespace, including an ideographic space, finds nothing.
  EXPECT_TRUE(MeetingLibrary::search(" \t　", 20).empty());
  // The limit caps files, not lines: 0 gives none, 1 gives only the first file.
  EXPECT_TRUE(MeetingLibrary::search("budget", 0).empty());
  EXPECT_EQ(MeetingLibrary::search("budget", 1).size(), 1u);
}

// Ten minutes and a one-line summary; notes with the same seconds share a record even when the
// titles differ.
MeetingNote note(std::int64_t seconds, std::string title = "Sync") {
  MeetingNote n;
  n.started = TimePoint(std::chrono::seconds(seconds));
  n.duration = 600;
  n.summary.title = std::move(title);
  n.summary.summary = "- point";
  return n;
}

TEST_F(MeetingLibraryTest, OnlyRegularFilesInTheFolderAreListedAndRead) {
  // Unusable cloud store, so only the local folder is scanned.
  ScopedEnv noCloud("SAYLOOM_CLOUD_DIR", (home_.root() / "file" / "cloud").string());
  write(home_.root() / "file", "not a folder");
  write(home_.root() / "secret.txt", "password: hunter2\n");
  write(local() / "2024-05-01 0900 Real.md", "agenda: budget\n");
  write(local() / "empty.md", "");
  // A link to a file, a link to a folder, a dangling link and a named pipe, all with dated .md
  // names, none of which count as regular files.
  fs::create_symlink(home_.root() / "secret.txt", local() / "2024-05-02 0900 Link.md");
  fs::create_symlink(home_.root(), local() / "2024-05-03 0900 Folder link.md");
  fs::create_symlink(home_.root() / "gone.txt", local() / "2024-05-04 0900 Dangling.md");
  ASSERT_EQ(::mkfifo((local() / "2024-05-05 0900 Pipe.md").c_str(), 0600), 0);

  const auto entries = MeetingLibrary::entries();
  // Only the two regular files are listed; empty.md sorts above the dated name.
  EXPECT_EQ(names(entries), (std::vector<std::string>{"empty.md", "2024-05-01 0900 Real.md"}));
  // An empty file reads as an empty string, not as nullopt.
  EXPECT_EQ(MeetingLibrary::read("empty.md"), "");
  EXPECT_EQ(MeetingLibrary::read("2024-05-01 0900 Real.md"), "agenda: budget\n");
  for (const char* name : {"2024-05-02 0900 Link.md", "2024-05-03 0900 Folder link.md",
                           "2024-05-04 0900 Dangling.md", "2024-05-05 0900 Pipe.md", "../../secret.txt"}) {
    EXPECT_EQ(MeetingLibrary::read(name), std::nullopt) << name;
  }
  // Search reads only listed files, so text reachable through the link is never matched.
  EXPECT_TRUE(MeetingLibrary::search("password", 10).empty());

  // A note swapped for a link after it was listed is refused when opened.
  const auto real = entries[1];
  // The entry is replaced by a link after it was listed, so text must check the file again when it
  // opens it.
  fs::remove(real.url);
  fs::create_symlink(home_.root() / "secret.txt", real.url);
  EXPECT_EQ(MeetingLibrary::text(real), std::nullopt);
}

TEST_F(MeetingLibraryTest, ShareSavesTheNoteAndItsIndexRow) {
  // The note goes to the cloud root under its record name and its row into Meetings.json.
  MeetingLibrary::share(note(1000));
  EXPECT_EQ(Files::read(cloud() / "Meeting-1000"), note(1000).markdown());
  auto index = MeetingIndex::decodeEntries(bytesOf(*Files::read(cloud() / "Meetings.json")));
  ASSERT_TRUE(index);
  EXPECT_EQ(*index, std::vector<MeetingIndex::Entry>{MeetingIndex::Entry(note(1000))});

  // Same start second: the row and the document are replaced.
  MeetingLibrary::share(note(1000, "Renamed"));
  index = MeetingIndex::decodeEntries(bytesOf(*Files::read(cloud() / "Meetings.json")));
  EXPECT_EQ(*index, std::vector<MeetingIndex::Entry>{MeetingIndex::Entry(note(1000, "Renamed"))});
  EXPECT_EQ(Files::read(cloud() / "Meeting-1000"), note(1000, "Renamed").markdown());
}

TEST_F(MeetingLibraryTest, ShareDropsTheOldestOfAThousandRows) {
  std::vector<MeetingIndex::Entry> rows;
  // 1000 rows, newest first, from 10000 s down to 10 s.
  for (int i = 1000; i >= 1; --i) rows.push_back(MeetingIndex::Entry(note(i * 10)));
  fs::create_directories(cloud());
  // The index is written directly so share has to read and merge it.
  ASSERT_TRUE(Files::writeAtomically(cloud() / "Meetings.json", *MeetingIndex::encodeDocument(rows)));
  MeetingLibrary::share(note(999999));
  const auto index = MeetingIndex::decodeEntries(bytesOf(*Files::read(cloud() / "Meetings.json")));
  ASSERT_TRUE(index);
  ASSERT_EQ(index->size(), 1000u);
  EXPECT_EQ(index->front().record, "Meeting-999999");
  // Meeting-10 was the oldest and was dropped; Meeting-20 is now last.
  EXPECT_EQ(index->back().record, "Meeting-20");
}

TEST_F(MeetingLibraryTest, ADamagedIndexStaysAsItWasAndTheNoteIsStillSaved) {
  fs::create_directories(cloud());
  // A row without its other fields makes the document undecodable; share keeps its bytes as they
  // were instead of writing a fresh one-row list, yet still saves the note.
  const std::string damaged = R"({"meetings":[{"record":"Meeting-1"}]})";
  write(cloud() / "Meetings.json", damaged);
  MeetingLibrary::share(note(5000));
  EXPECT_EQ(Files::read(cloud() / "Meetings.json"), damaged);
  EXPECT_TRUE(fs::exists(cloud() / "Meeting-5000"));
}

TEST_F(MeetingLibraryTest, AnUnavailableStoreWritesNothing) {
  write(home_.root() / "file", "not a folder");
  ScopedEnv unusable("SAYLOOM_CLOUD_DIR", (home_.root() / "file" / "cloud").string());
  MeetingLibrary::share(note(1000));
  // Neither the unusable path nor the fixture's cloud folder is created.
  EXPECT_FALSE(fs::exists(home_.root() / "file" / "cloud"));
  EXPECT_FALSE(fs::exists(cloud()));
}

}  // namespace
}  // namespace sayloom
