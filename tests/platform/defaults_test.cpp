/*
 * Tests Defaults, a key-value store saved as a JSON file. Values of each type must read back
 * exactly after reopening, and typed getters convert between types by fixed rules. The shared
 * standard and legacy stores live under the config folder and follow the home directory. Invalid
 * UTF-8 is refused. An unreadable file or entry is copied aside and the readable rest is kept.
 * Failed writes are reported, concurrent writers lose nothing, and observers hear changes of their
 * key only when the main queue runs.
 */
#include "platform/store/Defaults.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <bit>
#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <thread>
#include <vector>

#include "platform/store/Files.h"
#include "support/TempHome.h"
#include "support/TestSupport.h"

namespace sayloom {
namespace {

namespace fs = std::filesystem;
using Value = Defaults::Value;

using test::modeOf;

// Collects the file's siblings whose names start with its name plus ".unreadable-"; rfind from
// position 0 works as a prefix test.
std::vector<fs::path> keptAside(const fs::path& file) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(file.parent_path())) {
    if (entry.path().filename().string().rfind(file.filename().string() + ".unreadable-", 0) == 0)
      found.push_back(entry.path());
  }
  return found;
}

void writePlain(const fs::path& path, const std::string& contents) {
  fs::create_directories(path.parent_path());
  // Binary mode writes the contents byte for byte.
  std::ofstream out(path, std::ios::binary);
  out << contents;
}

using DefaultsTest = test::TempHomeTest;

TEST_F(DefaultsTest, ReopenReadsBackExactlyWhatWasWritten) {
  Bytes allBytes;
  for (int i = 0; i < 256; ++i) allBytes.push_back(static_cast<std::uint8_t>(i));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();

  // Edge cases: all 256 byte values, a NUL inside a string, the int64 bounds, 9007199254740993
  // (2^53+1, which a double rounds), negative zero, the smallest denormal, infinities, NaN, empty
  // lists and a non-ASCII key.
  const std::vector<std::pair<std::string, Value>> cases = {
      {"data", allBytes},
      {"emptyData", Bytes{}},
      {"json blob", bytesOf(R"({"a":1})")},
      {"text", std::string("语音 👍🏽 é \"q\" \\ /\t\n")},
      {"nul inside", std::string("a\0b", 3)},
      {"empty", std::string()},
      {"yes", true},
      {"no", false},
      {"max", std::numeric_limits<std::int64_t>::max()},
      {"min", std::numeric_limits<std::int64_t>::min()},
      {"big", std::int64_t{9007199254740993}},  // not representable as a double
      {"tenth", 0.1},
      {"third", 1.0 / 3.0},
      {"negative zero", -0.0},
      {"smallest", std::numeric_limits<double>::denorm_min()},
      {"largest", std::numeric_limits<double>::max()},
      {"whole", 2.0},
      {"inf", inf},
      {"-inf", -inf},
      {"nan", nan},
      {"list", Defaults::StringList{"a", "", "中文", "x,y"}},
      {"emptyList", Defaults::StringList{}},
      {"键 with space", std::string("unicode key")},
  };

  fs::path file = tempHome.root() / "store.json";
  {
    Defaults store(file);
    for (const auto& [key, value] : cases) ASSERT_TRUE(store.set(key, value)) << key;
  }
  Defaults reopened(file);
  for (const auto& [key, value] : cases) {
    SCOPED_TRACE(key);
    auto read = reopened.value(key);
    ASSERT_TRUE(read);
    // The variant index must match first, so 2.0 must come back as a double, not an integer.
    ASSERT_EQ(read->index(), value.index());
    if (auto d = std::get_if<double>(&value)) {
      double r = std::get<double>(*read);
      // NaN never equals itself, so it is checked with isnan; other doubles are compared bit for
      // bit so -0.0 differs from 0.0.
      if (std::isnan(*d)) {
        EXPECT_TRUE(std::isnan(r));
      } else {
        EXPECT_EQ(std::bit_cast<std::uint64_t>(r), std::bit_cast<std::uint64_t>(*d));
      }
    } else {
      EXPECT_EQ(*read, value);
    }
  }
  EXPECT_FALSE(reopened.contains("absent"));
  EXPECT_EQ(modeOf(file), 0600u);
}

TEST_F(DefaultsTest, SharedStoresLiveInTheConfigFolderAndFollowHome) {
  // standard and legacy are separate files, so a key set in one is absent from the other.
  ASSERT_TRUE(Defaults::standard().setString("interfaceLanguage", "en"));
  ASSERT_TRUE(Defaults::legacy().setBool("legacyFlag", true));

  fs::path dir = tempHome.configHome() / "sayloom";
  EXPECT_EQ(Defaults::standard().file(), dir / "defaults.json");
  EXPECT_EQ(Defaults::legacy().file(), dir / "com.sayloom.app.json");
  EXPECT_EQ(modeOf(dir / "defaults.json"), 0600u);
  EXPECT_EQ(modeOf(dir / "com.sayloom.app.json"), 0600u);
  EXPECT_EQ(modeOf(dir), 0700u);
  EXPECT_FALSE(Defaults::standard().contains("legacyFlag"));
  EXPECT_FALSE(Defaults::legacy().contains("interfaceLanguage"));

  // Rereads both shared stores from disk, showing the values were persisted.
  Defaults::reloadForTesting();
  EXPECT_EQ(Defaults::standard().getString("interfaceLanguage"), "en");
  EXPECT_EQ(Defaults::legacy().getBool("legacyFlag"), true);

  {
    // While a second temporary home is active the shared store is empty; once it ends the first
    // home's value is visible again.
    test::TempHome other;  // a second home sees an empty store
    EXPECT_FALSE(Defaults::standard().contains("interfaceLanguage"));
  }
  EXPECT_EQ(Defaults::standard().getString("interfaceLanguage"), "en");
}

TEST_F(DefaultsTest, RemoveIsPersisted) {
  fs::path file = tempHome.root() / "store.json";
  Defaults store(file);
  store.setInteger("a", 1);
  store.setInteger("b", 2);
  EXPECT_TRUE(store.remove("a"));
  // Removing an absent key still reports success.
  EXPECT_TRUE(store.remove("never there"));
  EXPECT_FALSE(store.contains("a"));

  Defaults reopened(file);
  EXPECT_FALSE(reopened.contains("a"));
  EXPECT_EQ(reopened.getInteger("b"), 2);
}

// How a value stored as one type reads through each typed getter.
TEST_F(DefaultsTest, ReadingAsAnotherType) {
  Defaults store(tempHome.root() / "store.json");
  store.setInteger("int", 42);
  store.setInteger("zero", 0);
  store.setDouble("double", 2.75);
  store.setDouble("huge", 1e300);
  store.setBool("bool", true);
  store.setString("numeric", " 17 ");
  store.setString("decimal", "2.5");
  store.setString("YES", "YES");
  store.setString("false", "false");
  store.setString("word", "hello");
  store.setData("data", bytesOf("hello"));
  store.setStringList("list", {"hello"});

  struct Row {
    const char* key;
    std::optional<std::string> asString;
    std::optional<bool> asBool;
    std::optional<std::int64_t> asInteger;
    std::optional<double> asDouble;
  };
  // Worked rows: 2.75 and "2.5" read as integer 2; 1e300 is outside int64 and gives no integer; "
  // 17 " with spaces reads as 17; "YES" reads as true and "false" as false, but neither as a
  // number; data and lists have no string form.
  const Row rows[] = {
      {"int", "42", true, 42, 42.0},
      {"zero", "0", false, 0, 0.0},
      {"double", "2.75", true, 2, 2.75},
      {"huge", "1e+300", true, std::nullopt, 1e300},
      {"bool", "1", true, 1, 1.0},
      {"numeric", " 17 ", true, 17, 17.0},
      {"decimal", "2.5", true, 2, 2.5},
      {"YES", "YES", true, std::nullopt, std::nullopt},
      {"false", "false", false, std::nullopt, std::nullopt},
      {"word", "hello", std::nullopt, std::nullopt, std::nullopt},
      {"data", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"list", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"absent", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.key);
    EXPECT_EQ(store.getString(row.key), row.asString);
    EXPECT_EQ(store.getBool(row.key), row.asBool);
    EXPECT_EQ(store.getInteger(row.key), row.asInteger);
    EXPECT_EQ(store.getDouble(row.key), row.asDouble);
  }
  EXPECT_EQ(store.getData("word"), std::nullopt);
  EXPECT_EQ(store.getData("data"), bytesOf("hello"));
  EXPECT_EQ(store.getStringList("word"), std::nullopt);
  EXPECT_EQ(store.getStringList("list"), Defaults::StringList{"hello"});
}

TEST_F(DefaultsTest, InvalidUtf8IsRefusedWithoutChange) {
  Defaults store(tempHome.root() / "store.json");
  store.setString("key", "kept");
  // An invalid value, an invalid key and a list holding a lone surrogate are each refused, and
  // "kept" survives.
  EXPECT_FALSE(store.setString("key", "bad \xff byte"));
  EXPECT_FALSE(store.setString("bad \xc0\xaf key", "value"));
  EXPECT_FALSE(store.setStringList("key", {"ok", "\xed\xa0\x80"}));  // a lone surrogate
  EXPECT_EQ(store.getString("key"), "kept");
  EXPECT_TRUE(store.setData("key", bytesOf("\xff\xfe")));  // bytes are fine as data
}

TEST_F(DefaultsTest, UnreadableFileIsKeptAsideAndTheStoreStartsEmpty) {
  // Garbage at the standard store's own path: reloading starts empty and keeps an identical copy
  // aside.
  fs::path file = tempHome.configHome() / "sayloom" / "defaults.json";
  const std::string garbage = "{ not json";
  writePlain(file, garbage);

  Defaults::reloadForTesting();
  EXPECT_FALSE(Defaults::standard().contains("anything"));
  auto aside = keptAside(file);
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(Files::read(aside[0]), garbage);

  ASSERT_TRUE(Defaults::standard().setString("k", "v"));
  Defaults::reloadForTesting();
  EXPECT_EQ(Defaults::standard().getString("k"), "v");
  // A later save and reload leave the copy set aside untouched.
  EXPECT_EQ(Files::read(aside[0]), garbage);
}

TEST_F(DefaultsTest, UnreadableEntriesAreSkippedAndTheOriginalCopied) {
  fs::path file = tempHome.root() / "store.json";
  // A wrong value type, an unknown type tag, bad base64 and a value without its type wrapper are
  // each skipped, while "good" loads.
  const std::string contents = R"({
    "good": {"type": "integer", "value": 7},
    "wrongType": {"type": "integer", "value": "seven"},
    "unknownTag": {"type": "date", "value": 1},
    "badBase64": {"type": "data", "value": "!!"},
    "bare": 5
  })";
  writePlain(file, contents);

  Defaults store(file);
  EXPECT_EQ(store.getInteger("good"), 7);
  for (const char* key : {"wrongType", "unknownTag", "badBase64", "bare"}) EXPECT_FALSE(store.contains(key)) << key;
  auto aside = keptAside(file);
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(Files::read(aside[0]), contents);
  EXPECT_EQ(Files::read(file), contents);  // not rewritten until the next change
}

TEST_F(DefaultsTest, FailedWriteIsReported) {
  // blocker is a regular file, so the store's folder cannot be created and every save fails.
  fs::path blocker = tempHome.root() / "blocker";
  writePlain(blocker, "x");
  Defaults store(blocker / "store.json");
  EXPECT_FALSE(store.setString("k", "v"));
  // A failed save still keeps the value in memory for this run.
  EXPECT_EQ(store.getString("k"), "v");  // kept in memory for this run
  EXPECT_FALSE(store.remove("k"));
}

TEST_F(DefaultsTest, ConcurrentWritersLoseNothing) {
  fs::path file = tempHome.root() / "store.json";
  Defaults store(file);
  std::vector<std::thread> threads;
  // Four threads write 25 distinct keys each; reopening checks that all 100 values reached the
  // file.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&store, t] {
      for (int i = 0; i < 25; ++i) {
        std::string key = "t" + std::to_string(t) + "." + std::to_string(i);
        store.setInteger(key, t * 100 + i);
        (void)store.getInteger(key);
      }
    });
  }
  for (auto& thread : threads) thread.join();

  Defaults reopened(file);
  for (int t = 0; t < 4; ++t)
    for (int i = 0; i < 25; ++i)
      EXPECT_EQ(reopened.getInteger("t" + std::to_string(t) + "." + std::to_string(i)), t * 100 + i);
}

// A key's observers hear of every change of its value, from any writer, on
// the main queue; other keys and writes of the same value stay quiet.
TEST_F(DefaultsTest, ObserversHearChangesOfTheirKeyOnTheMainQueue) {
  test::ScopedMainQueue main;
  Defaults store(tempHome.root() / "observed.json");
  int language = 0, other = 0;
  auto watching = store.observe("interfaceLanguage", [&] { ++language; });
  auto watchingOther = store.observe("other", [&] { ++other; });

  struct Step {
    std::function<void()> act;
    int heard;  // deliveries of "interfaceLanguage" after the step
  };
  // Each step gives the running total of deliveries expected once the main queue has run.
  const std::vector<Step> steps = {
      {[&] { store.setString("interfaceLanguage", "en"); }, 1},
      {[&] { store.setString("interfaceLanguage", "en"); }, 1},  // same value
      {[&] { store.setString("unrelated", "x"); }, 1},
      {[&] { store.setInteger("interfaceLanguage", 3); }, 2},  // same key, other type
      {[&] { store.remove("interfaceLanguage"); }, 3},
      {[&] { store.remove("interfaceLanguage"); }, 3},  // already absent
  };
  int before = 0;
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    steps[i].act();
    // Nothing arrives before runMainQueue, so delivery is queued, not made during the write.
    EXPECT_EQ(language, before) << "delivered before the main queue ran";
    main->runUntilIdle();
    EXPECT_EQ(language, steps[i].heard);
    before = language;
  }
  EXPECT_EQ(other, 0);

  // A reload that finds another value on disk counts as a change.
  Defaults writer(store.file());
  writer.setString("interfaceLanguage", "zh");
  store.reload();
  main->runUntilIdle();
  EXPECT_EQ(language, 4);

  // After the handle is removed, a real change is no longer delivered.
  watching.remove();
  store.setString("interfaceLanguage", "en");
  main->runUntilIdle();
  EXPECT_EQ(language, 4);
}

}  // namespace
}  // namespace sayloom
