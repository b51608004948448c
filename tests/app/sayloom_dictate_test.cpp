// The command-line dictation program, run as its users run it: a separate
// process with its own environment, a file standing in for the microphone,
// and the real on-device recognizer.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/ChildProcess.h"
#include "support/SpeechSample.h"
#include "support/TempHome.h"
#include "support/TestSupport.h"

namespace sayloom {
namespace {

namespace fs = std::filesystem;

// The words spoken in the suite's sample; outputs are scored against them with wordsHeard.
const std::string kSentence = "hello world this is a test of dictation";

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// One run of the program with standard output and error in files.
class ProgramRun {
 public:
  // Here folder is the per-run outputs folder made by start(), so each run's standard output and
  // error land under its own run subfolder.
  ProgramRun(const std::vector<std::string>& args, const test::ChildProcess::Environment& env, const fs::path& folder)
      : child_(withProgram(args), env, folder / "run") {}

  pid_t pid() const { return child_.pid(); }
  // The exit status, or 1000 + the signal that ended it; -1 when it did not start or end.
  int wait(std::chrono::seconds bound = std::chrono::seconds(120)) {
    // A child that never started, or did not end within the bound, gives -1 rather than a status.
    if (!child_.started()) return -1;
    auto raw = child_.wait(bound);
    if (!raw) return -1;
    // Exit 2 gives 2, and death by SIGTERM (15) gives 1015. This tells a program that handles a
    // signal and exits with 128 plus its number apart from one the signal killed.
    return WIFEXITED(*raw) ? WEXITSTATUS(*raw) : 1000 + WTERMSIG(*raw);
  }
  std::string out() const { return child_.standardOutput(); }
  std::string err() const { return child_.standardError(); }

 private:
  static std::vector<std::string> withProgram(const std::vector<std::string>& args) {
    std::vector<std::string> argv{SAYLOOM_DICTATE};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  }

  test::ChildProcess child_;
};

class SayloomDictateTest : public ::testing::Test {
 protected:
  // One temporary home and one speech sample serve every test in the suite; each test works in its
  // own subfolder of that home.
  static void SetUpTestSuite() {
    home_ = new test::TempHome;
    sample_ = test::makeSpeechSample(home_->root(), kSentence);
  }
  static void TearDownTestSuite() {
    delete home_;
    home_ = nullptr;
  }

  void SetUp() override {
    folder_ = home_->root() / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(runtime());
    // The runtime folder's mode is replaced with owner-only access, 0700, the mode the XDG base
    // directory rules require of XDG_RUNTIME_DIR.
    fs::permissions(runtime(), fs::perms::owner_all, fs::perm_options::replace);
  }
  void TearDown() override { fs::remove_all(folder_); }

  fs::path runtime() const { return folder_ / "run"; }

  std::unique_ptr<ProgramRun> start(const std::vector<std::string>& args, std::optional<fs::path> input,
                             bool fast = true) {
    // The counter is static and shared by every test, so each run gets a fresh outputs folder
    // (run-1, run-2 and so on), even across tests.
    static int number = 0;
    const fs::path outputs = folder_ / ("run-" + std::to_string(++number));
    fs::create_directories(outputs);
    // Every run gets the fixture's runtime folder and a home inside the suite's temporary home.
    // SAYLOOM_AUDIO_INPUT_FAST is 1 when fast is true. The input and fast entries are otherwise
    // nullopt, as SAYLOOM_LOG_DEBUG always is.
    return std::make_unique<ProgramRun>(
        args,
        std::map<std::string, std::optional<std::string>>{
            {"SAYLOOM_AUDIO_INPUT", input ? std::optional<std::string>(input->string()) : std::nullopt},
            {"SAYLOOM_AUDIO_INPUT_FAST", fast ? std::optional<std::string>("1") : std::nullopt},
            {"XDG_RUNTIME_DIR", runtime().string()},
            {"HOME", (home_->root() / "home").string()},
            {"SAYLOOM_LOG_DEBUG", std::nullopt},
        },
        outputs);
  }

  // This run's private temporary folder, once it exists.
  std::optional<fs::path> privateFolderOf(pid_t pid) const {
    // The trailing dash keeps pids apart: for pid 42 the prefix is sayloom-42-, which a folder
    // named sayloom-4242-x does not start with. The error code turns a missing runtime folder into
    // no match instead of an exception.
    const std::string prefix = "sayloom-" + std::to_string(pid) + "-";
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(runtime(), ec)) {
      if (entry.path().filename().string().starts_with(prefix)) return entry.path();
    }
    return std::nullopt;
  }

  static test::TempHome* home_;
  static fs::path sample_;
  fs::path folder_;
};
test::TempHome* SayloomDictateTest::home_ = nullptr;
fs::path SayloomDictateTest::sample_;

// Every usage error must exit with 2 and give the problem after the program's prefix, followed by
// a newline. It must also point to --help and write nothing on standard output.
TEST_F(SayloomDictateTest, UsageErrorsSayWhatWasWrong) {
  struct Row {
    std::vector<std::string> args;
    std::string said;
  };
  const std::vector<Row> rows = {
      {{"--seconds", "abc"}, "--seconds abc: not a number of seconds"},
      {{"--seconds", "2s"}, "--seconds 2s: not a number of seconds"},
      {{"--seconds", "nan"}, "--seconds nan: not a number of seconds"},
      {{"--seconds", "0"}, "--seconds 0: the number of seconds must be finite and above 0"},
      {{"--seconds", "-3"}, "--seconds -3: the number of seconds must be finite and above 0"},
      {{"--seconds", "inf"}, "--seconds inf: the number of seconds must be finite and above 0"},
      {{"--seconds", "1e999"}, "--seconds 1e999: the number of seconds must be finite and above 0"},
      {{"--seconds"}, "--seconds needs a value"},
      {{"--language"}, "--language needs a value"},
      {{"--loud"}, "unknown option --loud"},
      {{"extra"}, "unknown option extra"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.said);
    auto run = start(row.args, std::nullopt);
    EXPECT_EQ(run->wait(), 2);
    EXPECT_NE(run->err().find("sayloom-dictate: " + row.said + "\n"), std::string::npos) << run->err();
    EXPECT_NE(run->err().find("--help"), std::string::npos);
    EXPECT_EQ(run->out(), "");
  }

  // Help wins even after valid options: it goes to standard output with status 0 and nothing on
  // standard error.
  for (const std::string flag : {"--help", "-h"}) {
    auto run = start({"--seconds", "5", flag}, std::nullopt);
    EXPECT_EQ(run->wait(), 0);
    const std::string help = run->out();
    for (const char* part : {"usage: sayloom-dictate", "--language", "--seconds", "--verbose", "Enter",
                             "SAYLOOM_AUDIO_INPUT=", "SAYLOOM_AUDIO_INPUT_FAST=1"}) {
      EXPECT_NE(help.find(part), std::string::npos) << part;
    }
    EXPECT_EQ(run->err(), "");
  }
}

TEST_F(SayloomDictateTest, ALanguageTheRecognizerCannotServeIsRefusedBeforeRecording) {
  // The input does not exist: a refusal after starting to record would name it.
  const fs::path missing = folder_ / "not-recorded-yet.wav";
  for (const std::string language : {"zh", "mixed", "fr-FR", "de"}) {
    SCOPED_TRACE(language);
    auto run = start({"--language", language}, missing);
    EXPECT_EQ(run->wait(), 2);
    EXPECT_NE(run->err().find("--language " + language + ": This language isn't available for on-device recognition"),
              std::string::npos)
        << run->err();
    EXPECT_EQ(run->err().find("not-recorded-yet"), std::string::npos) << run->err();
  }
}

TEST_F(SayloomDictateTest, AnInputFileThatCannotBePlayedIsNamedWithTheReason) {
  // A text file with a .wav name and a zero-byte file cover unreadable and empty input, beside a
  // missing one.
  std::ofstream(folder_ / "notes.wav") << "shopping list\n";
  std::ofstream(folder_ / "empty.wav");
  const std::vector<std::pair<fs::path, std::string>> rows = {
      {folder_ / "missing.wav", "No such file or directory"},
      {folder_ / "empty.wav", "is empty"},
      {folder_ / "notes.wav", "is not audio that can be read"},
  };
  for (const auto& [path, reason] : rows) {
    SCOPED_TRACE(path.filename().string());
    auto run = start({}, path);
    EXPECT_EQ(run->wait(), 1);
    const std::string err = run->err();
    EXPECT_NE(err.find("sayloom-dictate: the audio input file " + path.string()), std::string::npos) << err;
    EXPECT_NE(err.find(reason), std::string::npos) << err;
    // The named file must be the reported cause, with no fallback to an audio device.
    EXPECT_EQ(err.find("No audio input device"), std::string::npos) << err;
    EXPECT_EQ(run->out(), "");
  }
}

TEST_F(SayloomDictateTest, PrintsTheTranscriptOnlyAndTheLogWhenVerbose) {
  auto quiet = start({"--language", "en"}, sample_);
  ASSERT_EQ(quiet->wait(), 0) << quiet->err();
  const std::string transcript = quiet->out();
  // At least 70% of the sentence's words must be heard, and standard output holds one line only.
  EXPECT_GE(test::wordsHeard(transcript, kSentence), 0.7) << transcript;
  EXPECT_EQ(std::count(transcript.begin(), transcript.end(), '\n'), 1) << transcript;
  EXPECT_EQ(quiet->err(), "");

  auto verbose = start({"--verbose"}, sample_);
  ASSERT_EQ(verbose->wait(), 0) << verbose->err();
  // Verbose adds only the log, on standard error; the transcript is the same.
  EXPECT_EQ(verbose->out(), transcript);
  EXPECT_NE(verbose->err().find(" info: Started capture"), std::string::npos) << verbose->err();
}

TEST_F(SayloomDictateTest, AFileThatEndsEarlyIsTranscribedAndSaidToEndEarly) {
  const std::string whole = readFile(sample_);
  const fs::path cut = folder_ / "cut.wav";
  // Two thirds of the file's bytes: the start of the file stays, and the audio stops short.
  std::ofstream(cut, std::ios::binary) << whole.substr(0, whole.size() * 2 / 3);
  auto run = start({}, cut);
  EXPECT_EQ(run->wait(), 1);
  EXPECT_NE(run->err().find("sayloom-dictate: the audio input file " + cut.string() + " ends early"),
            std::string::npos)
      << run->err();
  // The first words must still come out, although the run exits with 1.
  EXPECT_GE(test::wordsHeard(run->out(), "hello world this"), 0.6) << run->out();
}

TEST_F(SayloomDictateTest, SecondsEndTheRecording) {
  // At the file's own pace the whole sample takes about three seconds.
  auto run = start({"--seconds", "0.2"}, sample_, false);
  const int status = run->wait();
  // A fifth of a second of silence may be heard as nothing at all.
  EXPECT_TRUE(status == 0 || status == 1) << status;
  // Less than half the sentence may come through when the recording ends after 0.2 s.
  EXPECT_LT(test::wordsHeard(run->out(), kSentence), 0.5) << run->out();
}

TEST_F(SayloomDictateTest, ASignalRemovesThePrivateTemporaryFolder) {
  // Eight sentences in a row: recognition takes long enough to be cut short.
  const fs::path longer = folder_ / "longer.wav";
  std::string command = "sox -q";
  // Each copy is quoted, and sox joins them all into the last file named.
  for (int i = 0; i < 8; ++i) command += " '" + sample_.string() + "'";
  ASSERT_EQ(std::system((command + " '" + longer.string() + "'").c_str()), 0);

  struct Row {
    const char* when;
    int signal;
    bool fast;
    const char* waitFor;  // in standard error (with --verbose), before the signal
  };
  // Slow playback keeps the program recording once capture has started. Fast playback reaches the
  // end quickly, so after Stopped capture the signal lands during recognition.
  const std::vector<Row> rows = {
      {"while recording", SIGINT, false, "Started capture"},
      {"while recording", SIGTERM, false, "Started capture"},
      {"during recognition", SIGINT, true, "Stopped capture"},
      {"during recognition", SIGTERM, true, "Stopped capture"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.when) + ", signal " + std::to_string(row.signal));
    auto run = start({"--verbose"}, longer, row.fast);
    ASSERT_TRUE(test::eventually([&] { return run->err().find(row.waitFor) != std::string::npos; },
                                 std::chrono::seconds(30)))
        << run->err();
    const auto folder = privateFolderOf(run->pid());
    ASSERT_TRUE(folder.has_value());
    // What a recording left there would look like.
    std::ofstream(*folder / "ondevice-left.wav") << "audio";
    ::kill(run->pid(), row.signal);
    // A handled signal ends the run with 128 plus its number, e.g. 130 for SIGINT and 143 for
    // SIGTERM. By then the folder, with the file written into it, must be gone.
    EXPECT_EQ(run->wait(), 128 + row.signal);
    EXPECT_FALSE(fs::exists(*folder));
    EXPECT_EQ(run->out(), "");
  }
}

// A forked child that exits at once and is reaped leaves the pid of an ended run. A folder named
// with that pid must go, while one named with this test's own live pid must stay.
TEST_F(SayloomDictateTest, FoldersLeftByEndedRunsAreRemovedAtStart) {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  ::waitpid(child, nullptr, 0);
  const fs::path left = runtime() / ("sayloom-" + std::to_string(child) + "-Ab12Cd");
  fs::create_directories(left);
  std::ofstream(left / "ondevice-left.wav") << "audio";
  const fs::path running = runtime() / ("sayloom-" + std::to_string(getpid()) + "-Ab12Cd");
  fs::create_directories(running);

  // A refused language ends the run with status 2 before recording, so the clean-up is shown to
  // come at start.
  auto run = start({"--language", "zh"}, std::nullopt);
  EXPECT_EQ(run->wait(), 2);
  EXPECT_FALSE(fs::exists(left));
  EXPECT_TRUE(fs::exists(running));
}

}  // namespace
}  // namespace sayloom
