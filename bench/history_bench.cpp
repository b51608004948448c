// The history window's reads on a long history: 10,000, 100,000 and
// 1,000,000 entries in 40 applications, a fifth of them Chinese. Goals: any
// search under 10 ms at 100,000 entries and under 50 ms at 1,000,000; the
// 200 newest entries under 5 ms. Each search runs twice: "scan" answers with
// the plain statement alone (as before the index), "index" narrows first.
// Timed on the wall clock: the store works on its own queue.
#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "BenchGoal.h"
#include "history/SessionStore.h"
#include "platform/store/Paths.h"
#include "platform/store/Sqlite.h"
#include "platform/text/Uuid.h"

namespace sayloom {
namespace {

namespace fs = std::filesystem;

constexpr int appCount = 40;

std::vector<std::string> englishWords() {
  std::vector<std::string> words = {"meeting", "tomorrow", "please", "send", "report", "client", "budget",
                                    "review",  "draft",    "thanks", "call", "team",   "update", "schedule"};
  std::mt19937 rng(7);
  const std::string letters = "abcdefghijklmnopqrstuvwxyz";
  while (words.size() < 2000) {
    std::string w;
    const int length = 3 + static_cast<int>(rng() % 8);
    for (int i = 0; i < length; ++i) w += letters[rng() % letters.size()];
    words.push_back(w);
  }
  return words;
}

// Common words first, then a long tail of pairs of characters; 语音 is rare.
std::vector<std::string> chineseWords() {
  std::vector<std::string> words = {"会议", "预算", "报告", "客户", "明天", "发送", "团队", "更新", "安排", "我们"};
  const std::string han = "的一是在不了有和人这中大为上个国我以要他时来用们生到作地于出就分对成会可主发年动同工也能下过子说产种面而方后多定行学法所民得经十三之进着等部度家电力里如水化高自二理起小物现实加量都两体制机当使点从业本去把性好应开它合还因由其些然前外天政四日那社义事平形相全表间样与关各重新线内数正心反你明看原又么利比或但质气第向道命此变条只没结解问意建月公无系军很情者最立代想已通并提直题党程展五果料象员革位入常文总次品式活设及管特件长求老头基资边流路级少图山统接知较将组见计别她手角期根论运农指几九区强放决西被干做必战先回则任取据处队南给色光门即保治北造百规热领七海口东导器压志世金增争济阶油思术极交受联什认六共权收证改清己美再采转更单风切打白教速花带安场身车例真务具万每目至达走积示议声报斗完类八离华名确才科张信马节话米整空元况今集温传土许步群广石记需段研界拉林律叫且究观越织装影算低持音众书布复容儿须际商非验连断深难近矿千周委素技备半办青省列习响约支般史感劳便团往酸历市克何除消构府称太准精值号率族维划选标写存候毛亲快效斯院查江型眼王按格养易置派层片始却专状育厂京识适属圆包火住调满县局照参红细引听该铁价严";
  std::vector<std::string> chars;
  for (size_t i = 0; i + 3 <= han.size(); i += 3) chars.push_back(han.substr(i, 3));
  std::mt19937 rng(11);
  while (words.size() < 1000) words.push_back(chars[rng() % chars.size()] + chars[rng() % chars.size()]);
  words.push_back("语音");
  return words;
}

class History {
 public:
  explicit History(int entries) : entries_(entries) {
    path_ = Paths::privateTempDir() / ("history-bench-" + std::to_string(entries)) / "sessions.db";
    fs::remove_all(path_.parent_path());
    {
      SessionStore schema(
          path_, [](const auto&) { return true; }, [](const auto&) { return false; });
    }
    generate();
    plainBytes_ = bytesOnDisk();
    const auto start = std::chrono::steady_clock::now();
    const std::vector<std::string> excluded = {"com.example.app39"};
    store_ = std::make_unique<SessionStore>(
        path_, [](const auto&) { return true; },
        [excluded](const std::optional<std::string>& id) {
          return id && std::find(excluded.begin(), excluded.end(), *id) != excluded.end();
        });
    while (store_->queue().sync([&] { return store_->searchIndexBusy(); })) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    fillSeconds_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    store_->queue().sync([&] { (void)store_->recentEntries(std::nullopt, std::nullopt, false, 1); });
    indexedBytes_ = bytesOnDisk();
  }
  ~History() {
    store_.reset();
    std::error_code ignored;
    fs::remove_all(path_.parent_path(), ignored);
  }

  SessionStore& store() { return *store_; }
  int entries() const { return entries_; }
  double fillSeconds() const { return fillSeconds_; }
  double plainMB() const { return plainBytes_ / 1e6; }
  double indexedMB() const { return indexedBytes_ / 1e6; }
  const fs::path& path() const { return path_; }

 private:
  double bytesOnDisk() const {
    double total = 0;
    for (const char* suffix : {"", "-wal"}) {
      std::error_code ec;
      auto size = fs::file_size(path_.string() + suffix, ec);
      if (!ec) total += static_cast<double>(size);
    }
    return total;
  }

  // The tables as an older build leaves them, filled in one transaction;
  // the store then adds the index and fills it as it would on an update.
  void generate() {
    auto db = SqliteDatabase::open(path_);
    if (!db) throw std::runtime_error(db.error().message);
    (void)db->exec(
        "DROP TRIGGER transcript_search_insert; DROP TRIGGER transcript_search_update; "
        "DROP TRIGGER transcript_search_delete; DROP TABLE transcript_search; DROP TABLE transcript_search_state;");
    (void)db->exec("BEGIN;");
    const auto english = englishWords();
    const auto chinese = chineseWords();
    std::mt19937 rng(42);
    // Common words are frequent, the rest follow a long tail.
    std::vector<double> weights;
    for (size_t i = 0; i < english.size(); ++i) weights.push_back(i < 14 ? 8.0 : 1.0 / (1 + i % 50));
    std::discrete_distribution<size_t> pickEnglish(weights.begin(), weights.end());
    std::vector<double> chineseWeights;
    for (size_t i = 0; i < chinese.size(); ++i) {
      chineseWeights.push_back(i < 10 ? 20.0 : (i + 1 == chinese.size() ? 0.02 : 1.0));
    }
    std::discrete_distribution<size_t> pickChinese(chineseWeights.begin(), chineseWeights.end());
    auto sentence = [&](bool isChinese) {
      std::string s;
      const int n = 6 + static_cast<int>(rng() % 25);
      for (int i = 0; i < n; ++i) {
        s += isChinese ? chinese[pickChinese(rng)] : (i ? " " : "") + english[pickEnglish(rng)];
      }
      return s;
    };

    auto session = db->prepare(
        "INSERT INTO sessions (id, started_at, ended_at, app_bundle_id, app_display_name) VALUES (?, ?, ?, ?, ?);");
    auto entry = db->prepare(
        "INSERT INTO transcript_entries (id, session_id, timestamp, raw_text, final_text, was_cancelled, kind) "
        "VALUES (?, ?, ?, ?, ?, 0, ?);");
    double t = 1.6e9;
    std::string sid;
    for (int i = 0; i < entries_; ++i) {
      t += 30 + rng() % 600;
      if (i % 12 == 0) {
        sid = Uuid::generate();
        const int app = static_cast<int>(rng() % appCount);
        (void)session->reset();
        (void)session->bindAll({sid, t, t + 3000, "com.example.app" + std::to_string(app), "App " + std::to_string(app)});
        (void)session->run();
      }
      const std::string final = sentence(i % 5 == 0);
      (void)entry->reset();
      (void)entry->bindAll({Uuid::generate(), sid, t, final + " um", final, i % 10 == 0 ? "live" : "dictation"});
      (void)entry->run();
    }
    (void)db->exec("COMMIT;");
    (void)db->exec("PRAGMA wal_checkpoint(TRUNCATE);");
  }

  int entries_;
  fs::path path_;
  std::unique_ptr<SessionStore> store_;
  double fillSeconds_ = 0;
  double plainBytes_ = 0, indexedBytes_ = 0;
};

History& history(int entries) {
  static std::map<int, std::unique_ptr<History>> made;
  auto& h = made[entries];
  if (!h) h = std::make_unique<History>(entries);
  return *h;
}

const std::vector<std::vector<std::string>> searches = {
    {"meeting", "budget"},  // common, together often: the scan stops early
    {"zzzq", "50%"},        // nowhere
    {"meeting", "没有"},    // one common, one absent
    {"语音"},               // a rare two-character Chinese word
    {"会议"},               // a common one
    {"会议", "语音"},
    {"议"},                 // one character
};

void BM_Search(benchmark::State& state) {
  History& h = history(static_cast<int>(state.range(0)));
  const auto& terms = searches[static_cast<size_t>(state.range(1))];
  const bool indexed = state.range(2) != 0;
  SessionStore& s = h.store();
  size_t found = 0;
  for (auto _ : state) {
    auto hits = s.queue().sync([&] {
      s.useSearchIndex(indexed);
      return s.search(terms, std::nullopt, std::nullopt, std::nullopt, {}, 200);
    });
    found = hits.size();
    benchmark::DoNotOptimize(hits);
  }
  // A smaller history is never slower to search than a larger one.
  if (indexed) bench::goal(state, "time_ms", h.entries() <= 10'000 ? 5 : h.entries() <= 100'000 ? 10 : 50);
  std::string label = indexed ? "index" : "scan";
  for (const auto& t : terms) label += " " + t;
  state.SetLabel(label);
  state.counters["hits"] = static_cast<double>(found);
}

void searchArgs(benchmark::internal::Benchmark* b) {
  for (int entries : {10'000, 100'000, 1'000'000}) {
    for (int q = 0; q < static_cast<int>(searches.size()); ++q) {
      for (int indexed : {0, 1}) b->Args({entries, q, indexed});
    }
  }
}
BENCHMARK(BM_Search)->Apply(searchArgs)->Unit(benchmark::kMillisecond)->UseRealTime()->Apply(bench::repeated);

// What the index costs: per recorded entry (with the index's triggers and
// without them, as an older build writes), the file's growth and the time
// an older file's index takes to fill in the background.
void BM_LogEntry(benchmark::State& state) {
  History& h = history(static_cast<int>(state.range(0)));
  const bool indexed = state.range(1) != 0;
  auto side = SqliteDatabase::open(h.path());
  if (!indexed) {
    (void)side->exec("DROP TRIGGER transcript_search_insert;");
  }
  SessionStore& s = h.store();
  int i = 0;
  const std::string text = "please send the quarterly budget report to the client before the 会议 tomorrow";
  for (auto _ : state) {
    s.queue().sync([&] {
      return s.logEntry("com.example.bench", std::nullopt, std::chrono::system_clock::now(), text + " um",
                        text + std::to_string(i++), false, EntryKind::dictation, std::nullopt);
    });
  }
  if (!indexed) {
    // The entries written without the trigger go, then a store puts the triggers back.
    (void)side->exec(
        "DROP TRIGGER transcript_search_delete; "
        "DELETE FROM transcript_entries WHERE session_id IN "
        "(SELECT id FROM sessions WHERE app_bundle_id = 'com.example.bench'); "
        "DELETE FROM sessions WHERE app_bundle_id = 'com.example.bench';");
    SessionStore again(
        h.path(), [](const auto&) { return true; }, [](const auto&) { return false; });
  }
  state.SetLabel(indexed ? "index" : "no index");
  state.counters["MB without index"] = h.plainMB();
  state.counters["MB with index"] = h.indexedMB();
  state.counters["fill s"] = h.fillSeconds();
}
BENCHMARK(BM_LogEntry)
    ->ArgsProduct({{10'000, 100'000, 1'000'000}, {0, 1}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->Iterations(500);

void BM_RecentEntries200(benchmark::State& state) {
  SessionStore& s = history(static_cast<int>(state.range(0))).store();
  bench::goal(state, "time_ms", 5);
  for (auto _ : state) {
    auto entries = s.queue().sync([&] { return s.recentEntries(std::nullopt, std::nullopt, false, 200); });
    benchmark::DoNotOptimize(entries);
  }
}
BENCHMARK(BM_RecentEntries200)->Arg(100'000)->Unit(benchmark::kMillisecond)->UseRealTime()->Apply(bench::repeated);

}  // namespace
}  // namespace sayloom
