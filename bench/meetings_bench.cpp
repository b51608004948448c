// Meeting notes at the sizes of a long meeting and a full library.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>

#include "meetings/MeetingIndex.h"
#include "meetings/MeetingLibrary.h"
#include "meetings/MeetingNote.h"
#include "platform/text/Bytes.h"

namespace sayloom {
namespace {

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

void BM_SearchTwoHundredHourLongNotes(benchmark::State& state) {
  namespace fs = std::filesystem;
  const fs::path home = fs::temp_directory_path() / ("sayloom-meetings-bench-" + std::to_string(::getpid()));
  setenv("HOME", home.c_str(), 1);
  setenv("SAYLOOM_CLOUD_DIR", (home / "file" / "cloud").c_str(), 1);
  fs::create_directories(home);
  std::ofstream(home / "file") << "keeps the cloud store unavailable";
  const fs::path folder = MeetingLibrary::folder();
  const std::string markdown = hourLongNote().markdown();
  for (int i = 0; i < 200; ++i) std::ofstream(folder / ("note-" + std::to_string(i) + ".md")) << markdown;
  for (auto _ : state) benchmark::DoNotOptimize(MeetingLibrary::search("no line says this", 20));
  fs::remove_all(home);
}
BENCHMARK(BM_SearchTwoHundredHourLongNotes)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace sayloom
