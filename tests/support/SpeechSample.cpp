/*
 * Builds test audio and scores recognition results. It runs flite and then sox as silenced child
 * processes to make a speech WAV, writes raw 16-bit samples through libsndfile, and compares
 * recognized text with expected text by shared words. runQuietly spawns a program found on PATH,
 * waits for it and hands back its exit code. makeSpeechSample chains two such runs through an
 * intermediate file and deletes that file afterwards. words turns text into lowercase tokens, so
 * wordsHeard can test each expected word against a set.
 */
#include "support/SpeechSample.h"

#include <fcntl.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace sayloom::test {
namespace {

// Runs a program with its output silenced; its exit status, or -1.
int runQuietly(std::vector<std::string> argv) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard input and output go to /dev/null; standard error is left as the test's own, so tool
  // complaints still reach the log.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  // A child ended by a signal reports -1, the same as a spawn or wait failure.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> words(const std::string& text) {
  std::string cleaned;
  // Apostrophes are kept so "don't" stays one word, and any other non-alphanumeric byte becomes a
  // space; "Hello, World!" gives "hello" and "world".
  for (unsigned char c : text) cleaned += std::isalnum(c) || c == '\'' ? static_cast<char>(std::tolower(c)) : ' ';
  std::istringstream in(cleaned);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

}  // namespace

std::filesystem::path makeSpeechSample(const std::filesystem::path& folder, const std::string& text,
                                       const std::string& name) {
  const auto raw = folder / (name + "-flite.wav");
  const auto wav = folder / (name + ".wav");
  if (runQuietly({"flite", "-voice", "rms", "-t", text, "-o", raw.string()}) != 0) {
    throw std::runtime_error("flite could not speak the sample");
  }
  if (runQuietly({"sox", raw.string(), "-r", "16000", "-c", "1", "-b", "16", wav.string(), "pad", "0.3", "0.3"}) != 0) {
    throw std::runtime_error("sox could not convert the sample");
  }
  std::filesystem::remove(raw);
  return wav;
}

void writeWav(const std::filesystem::path& path, const std::vector<std::int16_t>& samples, int sampleRate,
              int channels) {
  SF_INFO info{};
  info.samplerate = sampleRate;
  info.channels = channels;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (file == nullptr) throw std::runtime_error("cannot write " + path.string());
  // The count is the total number of samples across channels, so with 2 channels, 8 samples make 4
  // frames.
  sf_write_short(file, samples.data(), static_cast<sf_count_t>(samples.size()));
  sf_close(file);
}

double wordsHeard(const std::string& heard, const std::string& expected) {
  const auto said = words(expected);
  // An empty expected text counts as fully heard, which also avoids dividing by zero.
  if (said.empty()) return 1.0;
  const auto got = words(heard);
  // The set counts each heard word once, while each repeat in the expected text is checked on its
  // own: expected "the cat the dog" against heard "the cat" gives 3 of 4, or 0.75.
  const std::set<std::string> gotSet(got.begin(), got.end());
  const auto found = std::count_if(said.begin(), said.end(), [&](const std::string& w) { return gotSet.count(w) > 0; });
  return static_cast<double>(found) / static_cast<double>(said.size());
}

}  // namespace sayloom::test
