// Meeting notes at the sizes of a long meeting and a full library.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "BenchHome.h"
#include "cleanup/LLMRefiner.h"
#include "meetings/MeetingSession.h"
#include "meetings/PCMMixer.h"

#include "meetings/MeetingIndex.h"
#include "meetings/MeetingLibrary.h"
#include "meetings/MeetingNote.h"
#include "platform/text/Bytes.h"

namespace sayloom {
namespace {

// The folder each MeetingSession is given for its audio. It is built from Paths::home() at the
// moment of the call, so it follows whatever home the calling benchmark set up beforehand.
std::filesystem::path meetingAudioFolder() { return Paths::home() / ".sayloom" / "meeting-audio"; }

MeetingNote hourLongNote() {
  MeetingNote note;
  note.started = TimePoint(std::chrono::seconds(1748932200));
  note.duration = 3600;
  note.summary.title = "Quarterly planning";
  note.summary.summary = "- Budget\n- Hiring\n- Launch";
  for (int i = 0; i < 900; ++i) {
    note.lines.push_back({i * 4.0, i * 4.0 + 3.5, std::nullopt,
                          "We talked about the budget for the next quarter and who owns which part " + std::to_string(i)});
  }
  return note;
}

std::vector<MeetingNote::Segment> segments() {
  std::vector<MeetingNote::Segment> out;
  for (int i = 0; i < 1000; ++i) out.push_back({i * 3.6, i * 3.6 + 3.6, "spk_" + std::to_string(i % 4)});
  return out;
}

// The copy, the labelling and the markdown rendering are all inside the timed loop. Labels are
// always computed from the untouched note.lines, so every round starts from the same input.
void BM_MarkdownAndSpeakersOfAnHour(benchmark::State& state) {
  MeetingNote note = hourLongNote();
  const auto segs = segments();
  for (auto _ : state) {
    MeetingNote labelled = note;
    labelled.lines = MeetingNote::labelSpeakers(note.lines, segs);
    benchmark::DoNotOptimize(labelled.markdown());
  }
}
BENCHMARK(BM_MarkdownAndSpeakersOfAnHour)->Unit(benchmark::kMillisecond);

// Rows get times 100000 s down to 100 s, all with the same file name and a 200-byte final field.
// The document is encoded once, outside the loop. Each round then decodes it, merges an entry at
// 999999 s (later than every row) and encodes again.
void BM_IndexOfAThousandRows(benchmark::State& state) {
  std::vector<MeetingIndex::Entry> rows;
  for (int i = 1000; i >= 1; --i) {
    rows.emplace_back("Meeting-" + std::to_string(i * 100), "2025-06-03 1430 Sync.md",
                      TimePoint(std::chrono::seconds(i * 100)), 30, std::string(200, 'x'));
  }
  const Bytes stored = *MeetingIndex::encodeDocument(rows);
  const MeetingIndex::Entry entry("Meeting-999999", "new.md", TimePoint(std::chrono::seconds(999999)), 5, "s");
  for (auto _ : state) {
    auto entries = MeetingIndex::decodeEntries(stored);
    benchmark::DoNotOptimize(MeetingIndex::encodeDocument(MeetingIndex::merge(entry, std::move(*entries))));
  }
}
BENCHMARK(BM_IndexOfAThousandRows)->Unit(benchmark::kMillisecond);

// Writes 200 copies of the hour-long note's markdown into the library folder. It then times
// searches for a phrase that appears in none of them.
void BM_SearchTwoHundredHourLongNotes(benchmark::State& state) {
  namespace fs = std::filesystem;
  // The process id in the folder name keeps simultaneous runs apart.
  const fs::path home = fs::temp_directory_path() / ("sayloom-meetings-bench-" + std::to_string(::getpid()));
  // Both variables are set before MeetingLibrary::folder() is called, so any code that reads them
  // from then on sees the temporary home. The cloud directory lies below a regular file named
  // "file", so that directory cannot be created.
  setenv("HOME", home.c_str(), 1);
  setenv("SAYLOOM_CLOUD_DIR", (home / "file" / "cloud").c_str(), 1);
  fs::create_directories(home);
  std::ofstream(home / "file") << "keeps the cloud store unavailable";
  const fs::path folder = MeetingLibrary::folder();
  const std::string markdown = hourLongNote().markdown();
  for (int i = 0; i < 200; ++i) std::ofstream(folder / ("note-" + std::to_string(i) + ".md")) << markdown;
  for (auto _ : state) benchmark::DoNotOptimize(MeetingLibrary::search("no line says this", 20));
  // Removes the whole temporary home, notes included, after the last round.
  fs::remove_all(home);
}
BENCHMARK(BM_SearchTwoHundredHourLongNotes)->Unit(benchmark::kMillisecond);

// --- Recording a meeting ---

constexpr std::size_t kBlockBytes = 3200;  // 0.1 s
// 36,000 blocks of 0.1 s make 3600 s. 3200 bytes hold 1600 16-bit samples, which is 0.1 s at the
// 16 kHz rate used in toneBlock.
constexpr int kHourBlocks = 36'000;

// Produces 16-bit little-endian PCM, low byte first. Casting int16 to uint16 keeps the
// two's-complement bits, so -1 is stored as the bytes ff ff. Amplitude 0 gives an all-zero block.
// Each block starts at phase 0, and 0.1 s of 440 Hz is exactly 44 cycles, so consecutive blocks
// join without a jump.
Bytes toneBlock(double amplitude) {
  Bytes out(kBlockBytes);
  for (std::size_t i = 0; i < kBlockBytes / 2; ++i) {
    const auto v = static_cast<std::uint16_t>(static_cast<std::int16_t>(amplitude * std::sin(i * 2 * M_PI * 440 / 16000)));
    out[2 * i] = static_cast<std::uint8_t>(v & 0xff);
    out[2 * i + 1] = static_cast<std::uint8_t>(v >> 8);
  }
  return out;
}

// Speech and language-model services in a process of their own, answering at
// once, so their memory does not count towards the meeting's.
struct InstantServices {
  // pid stays -1 if pipe() fails, and fork() returns -1 on failure, so the destructor kills and
  // waits only for a real child.
  pid_t pid = -1;
  // A port of 0 means the server did not report a port; BM_FinishOfAnHour checks for this and
  // skips.
  int port = 0;

  // The child's server binds port 0 so the system picks a free port, and prints that port to
  // stdout, which dup2 points at the pipe. The server reads each POST body in 1 MiB pieces and
  // answers by path. Transcription gets a fixed text. Diarize gets 130 thirty-second segments
  // alternating s0 and s1 (0 to 3900 s, longer than the 3630 s recorded). Anything else gets a
  // chat reply whose content is the note JSON.
  InstantServices() {
    static const char* script = R"(
import http.server, json
class H(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def do_POST(self):
        n = int(self.headers.get("Content-Length", 0))
        while n > 0:
            got = self.rfile.read(min(n, 1 << 20))
            if not got: break
            n -= len(got)
        if self.path.endswith("/audio/transcriptions"):
            body = {"text": "We planned the quarter and the budget for the launch."}
        elif self.path.endswith("/audio/diarize"):
            body = {"segments": [{"start": i * 30, "end": i * 30 + 30, "speaker": "s%d" % (i % 2)} for i in range(130)]}
        else:
            note = {"title": "Quarterly planning", "summary": "- Budget", "decisions": [], "todos": [], "questions": [], "follow_up": ""}
            body = {"choices": [{"message": {"role": "assistant", "content": json.dumps(note)}, "finish_reason": "stop"}]}
        data = json.dumps(body).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)
    def log_message(self, *args): pass
s = http.server.ThreadingHTTPServer(("127.0.0.1", 0), H)
print(s.server_address[1], flush=True)
s.serve_forever()
)";
    int fds[2];
    if (pipe(fds) != 0) return;
    pid = fork();
    if (pid == 0) {
      dup2(fds[1], 1);
      // execlp returns only on failure; _exit(127) then ends the child without running the
      // parent's atexit handlers.
      execlp("python3", "python3", "-c", script, static_cast<char*>(nullptr));
      _exit(127);
    }
    // Closing the parent's write end lets fscanf hit end of file, instead of blocking, if the
    // child exits before printing. The same happens if fork() failed.
    close(fds[1]);
    FILE* out = fdopen(fds[0], "r");
    // The server is bound and listening before it prints, so once a port is read, requests can
    // connect.
    if (out == nullptr || std::fscanf(out, "%d", &port) != 1) port = 0;
    if (out != nullptr) std::fclose(out);
  }
  // waitpid after SIGTERM reaps the child so it does not linger as a zombie.
  ~InstantServices() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
};

// The chat lambda captures the URL string by value. The services object must still outlive the
// config, because the server process dies in its destructor. Any outcome that is not ok becomes
// std::nullopt.
MeetingSession::Config configFor(const InstantServices& services) {
  MeetingSession::Config config;
  config.stt = services.url("/v1/audio/transcriptions");
  config.language = "en";
  config.sentLanguage = "en";
  config.llmModel = "bench-model";
  config.chat = [url = services.url("/v1")](const nlohmann::json& body) -> std::optional<std::string> {
    AppSettings::Values values;
    values.llmBaseURL = url;
    auto outcome = LLMRefiner().complete(body, AppSettings::Snapshot(std::make_shared<const AppSettings::Values>(values)),
                                         Duration(300.0));
    return outcome.ok() ? std::optional<std::string>(outcome.text()) : std::nullopt;
  };
  return config;
}

// The capture threads' share of an hour: both sides through the mixer into
// the session's intake (level, quiet watch, chunk cuts, work-file appends).
// Silence, so no chunk is sent and the worker stays out of the measure.
void BM_MixerAndIntakeOfAnHour(benchmark::State& state) {
  bench::useFreshHome("meetings-intake");
  const Bytes mic = toneBlock(0);
  const Bytes system = toneBlock(0);
  for (auto _ : state) {
    // Only the 72,000 pushes (mic with false, system with true) and the final close are timed.
    // Building the session and mixer, and removing the work file, are excluded. Removing the file
    // each round stops three hours of audio from piling up.
    state.PauseTiming();
    auto session = std::make_unique<MeetingSession>(MeetingSession::Config{}, meetingAudioFolder());
    PCMMixer mixer;
    const auto release = [&](const Bytes& mixed) { session->append(mixed); };
    state.ResumeTiming();
    for (int i = 0; i < kHourBlocks; ++i) {
      mixer.push(mic, false, release);
      mixer.push(system, true, release);
    }
    mixer.close(release);
    state.PauseTiming();
    benchmark::DoNotOptimize(session->captured());
    std::filesystem::remove(session->audioFile());
    session.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_MixerAndIntakeOfAnHour)->Unit(benchmark::kMillisecond)->Iterations(3);

// "VmRSS" (now) or "VmHWM" (the peak since the last reset) in KiB.
long statusKiB(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  long kib = 0;
  while (std::getline(status, line)) {
    if (line.rfind(field + ":", 0) == 0) kib = std::stol(line.substr(field.size() + 1));
  }
  return kib;
}

// Stopping an hour-long meeting whose chunks were transcribed while it ran:
// the last partial chunk, speaker separation of the whole hour (streamed
// from the work file and encoded), the summary, the note. Reports the peak
// memory added over the resident size before the stop.
void BM_FinishOfAnHour(benchmark::State& state) {
  bench::useFreshHome("meetings-finish");
  setenv("SAYLOOM_CLOUD_DIR", (Paths::home() / "cloud").c_str(), 1);
  InstantServices services;
  if (services.port == 0) {
    state.SkipWithError("python3 stand-in services did not start");
    return;
  }
  // A non-zero amplitude, unlike the silence in the intake benchmark, so chunks are cut and sent
  // while the hour is appended.
  const Bytes speech = toneBlock(8000);
  for (auto _ : state) {
    state.PauseTiming();
    auto session = std::make_unique<MeetingSession>(configFor(services), meetingAudioFolder());
    for (int i = 0; i < kHourBlocks + 300; ++i) session->append(speech);  // an hour and 30 s
    // All chunks already cut are transcribed before the stop, so finish() does only the remaining
    // work.
    session->waitForChunks();
    std::ofstream("/proc/self/clear_refs") << "5";  // restarts the peak at the present size
    const long before = statusKiB("VmRSS");
    // The kernel's peak may be updated lazily: sample as well and take the larger.
    std::atomic<bool> done{false};
    std::atomic<long> sampled{before};
    // Only this thread writes sampled, so the load-then-store update loses no values.
    std::thread sampler([&] {
      while (!done) {
        sampled = std::max(sampled.load(), statusKiB("VmRSS"));
        std::this_thread::sleep_for(std::chrono::microseconds(500));
      }
    });
    state.ResumeTiming();
    const auto outcome = session->finish();
    state.PauseTiming();
    done = true;
    sampler.join();
    // For example, before = 200000 KiB and peak = 251200 KiB give 50 MB. The std::max with 0 keeps
    // the counter from going negative.
    const long peak = std::max(sampled.load(), statusKiB("VmHWM"));
    state.counters["added_peak_MB"] = static_cast<double>(std::max(0L, peak - before)) / 1024.0;
    if (outcome.kind != MeetingSession::Outcome::Kind::written) state.SkipWithError("no note written");
    session.reset();
    state.ResumeTiming();
  }
}
// One iteration with real time, since finish() waits on other threads and on the server process.
BENCHMARK(BM_FinishOfAnHour)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace
}  // namespace sayloom
