/*
 * Tests the Paths and Files helpers inside a temporary home set up by TempHomeTest. Paths derives
 * its folders from the environment at each call, creates private folders with mode 0700 and temp
 * files with mode 0600, and removes temp folders left by ended processes. Files writes atomically
 * and keeps the old contents when a write fails, reads so that missing, empty and non-regular
 * paths come back as values rather than exceptions, reads with a size limit, and moves or copies
 * unreadable files aside. Failures are forced in ways the system reports even to root: a regular
 * file used as a parent folder, or a file size limit.
 */
#include "platform/store/Files.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <algorithm>
#include <fstream>

#include "platform/text/Bytes.h"
#include "platform/store/Paths.h"
#include "support/TempHome.h"
#include "support/TestSupport.h"

namespace sayloom {
namespace {

namespace fs = std::filesystem;

using test::modeOf;

// A plain stream, so the file's mode comes from the umask and not from the helpers under test.
void writePlain(const fs::path& path, const std::string& contents) {
  std::ofstream out(path, std::ios::binary);
  out << contents;
}

std::vector<std::string> namesIn(const fs::path& dir) {
  std::vector<std::string> names;
  // Sorted because directory_iterator gives entries in no set order, so whole lists can be
  // compared.
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

using test::ScopedEnv;

using PathsTest = test::TempHomeTest;

TEST_F(PathsTest, FoldersFollowTheEnvironmentOfEachCall) {
  EXPECT_EQ(Paths::home(), tempHome.home());
  EXPECT_EQ(Paths::configDir(), tempHome.configHome() / "sayloom");
  EXPECT_EQ(Paths::applicationSupportDir(), tempHome.dataHome() / "Sayloom");

  {
    // An unset XDG_CONFIG_HOME and a relative XDG_DATA_HOME both fall back to the folders under
    // the home directory.
    ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
    ScopedEnv data("XDG_DATA_HOME", "relative/ignored");
    EXPECT_EQ(Paths::configDir(), tempHome.home() / ".config" / "sayloom");
    EXPECT_EQ(Paths::applicationSupportDir(), tempHome.home() / ".local" / "share" / "Sayloom");
  }
  // An absolute XDG_DATA_HOME is used as given.
  ScopedEnv data("XDG_DATA_HOME", (tempHome.root() / "elsewhere").c_str());
  EXPECT_EQ(Paths::applicationSupportDir(), tempHome.root() / "elsewhere" / "Sayloom");
}

TEST_F(PathsTest, SayloomDirIsCreatedPrivate) {
  fs::path dir = Paths::sayloomDir();
  EXPECT_EQ(dir, tempHome.home() / ".sayloom");
  ASSERT_TRUE(fs::is_directory(dir));
  EXPECT_EQ(modeOf(dir), 0700u);
}

TEST_F(PathsTest, PrivateTempDirIsRandomPrivateAndComesBack) {
  fs::path runtime = tempHome.root() / "run";
  fs::create_directory(runtime);
  ScopedEnv env("XDG_RUNTIME_DIR", runtime.c_str());

  fs::path dir = Paths::privateTempDir();
  // Made earlier in the process under another base is fine; check the shape.
  ASSERT_TRUE(fs::is_directory(dir));
  EXPECT_EQ(modeOf(dir), 0700u);
  // The name is "sayloom-" followed by a suffix, never the bare name, and repeated calls return
  // the same folder.
  EXPECT_NE(dir.filename(), "sayloom");
  EXPECT_EQ(dir.filename().string().rfind("sayloom-", 0), 0u);
  EXPECT_EQ(Paths::privateTempDir(), dir);  // stable while it exists

  // Once the folder is removed, the next call makes a new one under the XDG_RUNTIME_DIR set here.
  fs::remove_all(dir);
  fs::path again = Paths::privateTempDir();
  ASSERT_TRUE(fs::is_directory(again));
  EXPECT_EQ(again.parent_path(), runtime);
  EXPECT_EQ(modeOf(again), 0700u);
}

TEST_F(PathsTest, PrivateTempFilesAreNewAndOwnerOnly) {
  const auto first = Paths::privateTempFile("enc-", ".m4a");
  const auto second = Paths::privateTempFile("enc-", ".m4a");
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  EXPECT_EQ(first->parent_path(), Paths::privateTempDir());
  EXPECT_TRUE(first->filename().string().starts_with("enc-"));
  EXPECT_EQ(first->extension(), ".m4a");
  // Created empty with mode 0600 at creation, so only the owner can read what a writer puts in
  // later.
  EXPECT_EQ(modeOf(*first), 0600u);
  EXPECT_EQ(fs::file_size(*first), 0u);
  // A writer that opens it later for writing keeps the mode.
  std::ofstream(*first, std::ios::binary | std::ios::trunc) << "audio";
  EXPECT_EQ(modeOf(*first), 0600u);
  fs::remove(*first);
  fs::remove(*second);
}

// The child exits with 0 only when the folder and its file are gone and neither privateTempDir nor
// privateTempFile brings it back; running in a child keeps that closed state out of the other
// tests.
TEST_F(PathsTest, RemovedPrivateTempDirIsNotMadeAgain) {
  // In a child: the folder stays closed for the rest of the process.
  EXPECT_EXIT(
      {
        const fs::path dir = Paths::privateTempDir();
        std::ofstream(dir / "ondevice-x.wav") << "audio";
        Paths::removePrivateTempDir();
        const bool gone = !fs::exists(dir);
        const bool notAgain = !fs::exists(Paths::privateTempDir()) && !Paths::privateTempFile("enc-", ".m4a");
        std::_Exit(gone && notAgain ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// A process id that no process has any more.
pid_t endedProcess() {
  // The child exits at once and waitpid reaps it, so the returned id no longer belongs to a
  // running process.
  const pid_t child = fork();
  if (child == 0) _exit(0);
  int status = 0;
  waitpid(child, &status, 0);
  return child;
}

TEST_F(PathsTest, StaleTempDirsOfEndedProcessesAreRemoved) {
  const fs::path runtime = tempHome.root() / "run";
  const fs::path tmp = tempHome.root() / "tmp";
  fs::create_directories(runtime);
  fs::create_directories(tmp);
  ScopedEnv runtimeEnv("XDG_RUNTIME_DIR", runtime.string());
  ScopedEnv tmpEnv("TMPDIR", tmp.string());
  const std::string dead = std::to_string(endedProcess());
  // The parent of the test process is running for as long as the test is, so its id is one of a
  // live process.
  const std::string alive = std::to_string(getppid());

  struct Row {
    fs::path path;
    bool removed;
  };
  // Only folders named sayloom-<pid>-<six characters> whose process has ended are stale: the two
  // rows with the dead id and a six-character suffix go, in both XDG_RUNTIME_DIR and TMPDIR, while
  // rows with a running id, this process's id, no id, a five-character suffix or another prefix
  // stay.
  const std::vector<Row> rows = {
      {runtime / ("sayloom-" + dead + "-a1B2c3"), true},
      {tmp / ("sayloom-" + dead + "-zzzzzz"), true},
      {runtime / ("sayloom-" + alive + "-a1B2c3"), false},       // its process runs
      {runtime / ("sayloom-" + std::to_string(getpid()) + "-qqqqqq"), false},  // this process
      {runtime / "sayloom-a1B2c3", false},                       // no process id in the name
      {runtime / ("sayloom-" + dead + "-short"), false},         // not a private folder's name
      {runtime / ("sayloom-ui-" + dead), false},
      {runtime / ("sayloom-test-" + dead + "-a1B2c3"), false},
  };
  for (const auto& row : rows) {
    fs::create_directories(row.path);
    // Each folder holds a file, so removal has to delete folders that are not empty.
    std::ofstream(row.path / "ondevice-x.wav") << "audio";
  }
  // A link with a stale name is not followed.
  const fs::path target = tempHome.root() / "kept";
  fs::create_directories(target);
  std::ofstream(target / "file") << "x";
  fs::create_directory_symlink(target, runtime / ("sayloom-" + dead + "-link00"));

  // The count of 2 shows the stale-named symlink was neither counted nor followed, and the file in
  // its target survives.
  EXPECT_EQ(Paths::removeStaleTempDirs(), 2);
  for (const auto& row : rows) EXPECT_EQ(fs::exists(row.path), !row.removed) << row.path;
  EXPECT_TRUE(fs::exists(target / "file"));
}

using FilesTest = test::TempHomeTest;

TEST_F(FilesTest, AtomicWriteReplacesWithModeAndLeavesNoTemporaryFile) {
  fs::path file = tempHome.root() / "state.json";
  std::string binary("a\0b\xff\n", 5);
  // With no mode given the file gets 0600; the embedded NUL and 0xff bytes come back unchanged.
  ASSERT_TRUE(Files::writeAtomically(file, binary));
  EXPECT_EQ(Files::read(file), binary);
  EXPECT_EQ(modeOf(file), 0600u);

  ASSERT_TRUE(Files::writeAtomically(file, std::string_view("second"), 0644));
  EXPECT_EQ(Files::read(file), "second");
  EXPECT_EQ(modeOf(file), 0644u);

  Bytes bytes{1, 2, 3};
  ASSERT_TRUE(Files::writeAtomically(file, std::span<const std::uint8_t>(bytes)));
  EXPECT_EQ(Files::read(file), std::string("\x01\x02\x03"));

  // Only home and state.json are left, so none of the three writes left its temporary file behind.
  EXPECT_EQ(namesIn(tempHome.root()), (std::vector<std::string>{"home", "state.json"}));
}

TEST_F(FilesTest, AtomicWriteIntoImpossibleFolderFails) {
  // A regular file as the parent fails for root too.
  fs::path blocker = tempHome.root() / "blocker";
  writePlain(blocker, "x");
  std::string error;
  // Writing below a regular file fails and fills in the error text, while the blocking file keeps
  // its content.
  EXPECT_FALSE(Files::writeAtomically(blocker / "state.json", std::string_view("data"), 0600, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(Files::read(blocker), "x");
}

TEST_F(FilesTest, FailedWriteKeepsTheOldContents) {
  fs::path file = tempHome.root() / "state.json";
  ASSERT_TRUE(Files::writeAtomically(file, std::string_view("old contents")));

  // A file size limit makes the write itself fail, as root too.
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit small = saved;
  // 8 bytes is far below the 4096 to write, so the write fails partway; the old limit and signal
  // handler are restored right after the call.
  small.rlim_cur = 8;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  std::string error;
  bool ok = Files::writeAtomically(file, std::string(4096, 'n'), 0600, &error);
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oldHandler);

  EXPECT_FALSE(ok);
  // The error names the write step, and both the old contents and the folder listing are as they
  // were.
  EXPECT_NE(error.find("write"), std::string::npos) << error;
  EXPECT_EQ(Files::read(file), "old contents");
  EXPECT_EQ(namesIn(tempHome.root()), (std::vector<std::string>{"home", "state.json"}));
}

TEST_F(FilesTest, CheckedReadTakesOnlyRegularFilesWithinTheLimitThroughOneDescriptor) {
  const auto dir = tempHome.root();
  const auto put = [&](const std::string& name, const std::string& contents) {
    std::ofstream(dir / name, std::ios::binary) << contents;
    return dir / name;
  };
  put("ok.mp3", "12345");
  put("empty.mp3", "");
  put("six.mp3", "123456");
  fs::create_directory(dir / "folder.mp3");
  fs::create_symlink(dir / "ok.mp3", dir / "link.mp3");
  ASSERT_EQ(::mkfifo((dir / "pipe.mp3").c_str(), 0600), 0);
  using Status = Files::CheckedRead::Status;
  // The limit is 5: five bytes are read, six are too large, and an empty file is reported apart
  // from a read; folders, symlinks even to a good file, FIFOs and missing paths are all notAFile,
  // and any status but read leaves contents empty.
  const std::vector<std::pair<std::string, Status>> cases = {
      {"ok.mp3", Status::read},         {"empty.mp3", Status::empty}, {"six.mp3", Status::tooLarge},
      {"folder.mp3", Status::notAFile}, {"link.mp3", Status::notAFile},  {"pipe.mp3", Status::notAFile},
      {"missing.mp3", Status::notAFile},
  };
  for (const auto& [name, status] : cases) {
    SCOPED_TRACE(name);
    auto read = Files::readRegularFile(dir / name, 5);  // a FIFO would block here without O_NONBLOCK
    EXPECT_EQ(read.status, status);
    EXPECT_EQ(read.contents, status == Status::read ? "12345" : "");
  }
  // A path with an embedded NUL is rejected as notAFile rather than being cut at the NUL.
  EXPECT_EQ(Files::readRegularFile(std::string("a\0b", 3), 5).status, Status::notAFile);
}

TEST_F(FilesTest, ReadTellsMissingFromPresent) {
  std::error_code ec;
  EXPECT_EQ(Files::read(tempHome.root() / "missing", &ec), std::nullopt);
  // A missing file gives nullopt and sets no_such_file_or_directory; an empty file gives "" and
  // clears the error code, so the two cases can be told apart.
  EXPECT_EQ(ec, std::errc::no_such_file_or_directory);

  fs::path empty = tempHome.root() / "empty";
  writePlain(empty, "");
  EXPECT_EQ(Files::read(empty, &ec), "");
  EXPECT_FALSE(ec);

  // What is not a regular file is an error, never an exception, in either form.
  const fs::path folder = tempHome.root() / "knowledge.json";
  fs::create_directories(folder);
  const fs::path fifo = tempHome.root() / "pipe.md";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path linked = tempHome.root() / "link.md";
  fs::create_directory_symlink(folder, linked);
  struct Case {
    fs::path path;
    std::errc expected;
  };
  // A folder and a symlink to one give is_a_directory and a FIFO gives invalid_argument; without
  // an error code the call still returns nullopt.
  for (const Case& c : {Case{folder, std::errc::is_a_directory}, Case{linked, std::errc::is_a_directory},
                        Case{fifo, std::errc::invalid_argument}}) {
    SCOPED_TRACE(c.path.filename().string());
    EXPECT_EQ(Files::read(c.path, &ec), std::nullopt);
    EXPECT_EQ(ec, c.expected);
    EXPECT_EQ(Files::read(c.path), std::nullopt);
  }
  // A link to a regular file is followed.
  fs::create_symlink(empty, tempHome.root() / "to-empty");
  EXPECT_EQ(Files::read(tempHome.root() / "to-empty"), "");
}

TEST_F(FilesTest, UnreadableFileIsMovedOrCopiedAsideUnderUniqueNames) {
  fs::path file = tempHome.root() / "review.json";
  writePlain(file, "{broken");

  // The aside file sits in the same folder under the original name plus ".unreadable-" and a
  // suffix, and moving it removes the original.
  auto first = Files::keepUnreadableAside(file);
  ASSERT_TRUE(first);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(first->parent_path(), file.parent_path());
  EXPECT_EQ(first->filename().string().rfind("review.json.unreadable-", 0), 0u) << *first;
  EXPECT_EQ(Files::read(*first), "{broken");

  writePlain(file, "{broken again");
  auto second = Files::keepUnreadableAside(file, /*copy=*/true);
  ASSERT_TRUE(second);
  // The second aside gets a new name although the first still exists.
  EXPECT_NE(*second, *first);
  EXPECT_EQ(Files::read(*second), "{broken again");
  EXPECT_EQ(Files::read(file), "{broken again");  // the copy leaves the original

  // A missing file leaves nothing to set aside, so no path comes back.
  EXPECT_FALSE(Files::keepUnreadableAside(tempHome.root() / "missing"));
}

TEST_F(FilesTest, EnsureDirectoryCreatesParentsPrivate) {
  fs::path deep = tempHome.root() / "a" / "b" / "c";
  // Every level created, including the intermediate one, gets 0700, and calling again on an
  // existing folder still succeeds.
  ASSERT_TRUE(Files::ensureDirectory(deep));
  EXPECT_EQ(modeOf(deep), 0700u);
  EXPECT_EQ(modeOf(tempHome.root() / "a"), 0700u);
  EXPECT_TRUE(Files::ensureDirectory(deep));  // already there

  fs::path blocker = tempHome.root() / "file";
  writePlain(blocker, "x");
  // A path below a regular file fails, and so does the regular file itself.
  EXPECT_FALSE(Files::ensureDirectory(blocker / "sub"));
  EXPECT_FALSE(Files::ensureDirectory(blocker));
}

}  // namespace
}  // namespace sayloom
