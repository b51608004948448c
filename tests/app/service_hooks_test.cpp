/*
 * Tests that installServiceHooks() fills the hook slots the libraries declare, and that filled
 * slots carry calls through to their services: vocabulary tombstones, the reviewer's memory and
 * clipboard copies. The fixture resets every registered slot and the shared nightly reviewer on
 * teardown, so each test starts with empty slots. One test reads the .h and .cpp files under src/
 * with declaredHooks, a small text parser, and checks each declared slot by its qualified name
 * against the live registry after installation.
 */
#include "app/ServiceHooks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "audio/SystemAudioMuter.h"
#include "cleanup/VocabularySyncHooks.h"
#include "core/AIConsentHooks.h"
#include "core/NightlyReviewHooks.h"
#include "core/SettingsHooks.h"
#include "history/VocabularySync.h"
#include "platform/dispatch/Hook.h"
#include "platform/store/Defaults.h"
#include "review/NightlyReviewer.h"
#include "review/ReviewHooks.h"
#include "support/TempHome.h"
#include "support/TestSupport.h"
#include "support/platform/FakePasteboard.h"

namespace sayloom {
namespace {

class ServiceHooksTest : public test::TempHomeTest {
 protected:
  // Slots are reached as static members, so a slot filled in one test would stay filled in the
  // next without this reset; all() hands out const pointers, hence the const_cast.
  ~ServiceHooksTest() override {
    for (const HookSlot* slot : HookSlot::all()) const_cast<HookSlot*>(slot)->reset();
    NightlyReviewer::resetSharedForTesting();
  }
};

// One slot found by the text scan; file holds only the file name, not its directory.
struct Declared {
  std::string file;
  std::string identifier;
  std::string name;  // the name it registers under; empty when it gives none
};

// The hook slots declared in `text`: "Hook<signature> identifier;" or
// "Hook<signature> identifier{"Qualified::identifier"};".
std::vector<Declared> declaredHooks(const std::string& file, const std::string& text) {
  std::vector<Declared> out;
  // Returns the first non-whitespace index at or after at, or text.size() when only blanks remain.
  const auto skipBlanks = [&](std::size_t at) {
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
    return at;
  };
  for (std::size_t at = text.find("Hook<"); at != std::string::npos; at = text.find("Hook<", at + 1)) {
    // A match inside a longer identifier, such as "SlotHook<", is not a declaration.
    if (at > 0 && (std::isalnum(static_cast<unsigned char>(text[at - 1])) || text[at - 1] == '_')) continue;
    std::size_t end = at + 5;
    // Counts angle brackets from depth 1 until the matching '>'; for "Hook<a<b>>" depth goes 1, 2,
    // 1, 0 and end stops just past the last '>'.
    for (int depth = 1; end < text.size() && depth > 0; ++end) depth += text[end] == '<' ? 1 : text[end] == '>' ? -1 : 0;
    std::size_t from = skipBlanks(end);
    std::size_t to = from;
    while (to < text.size() && (std::isalnum(static_cast<unsigned char>(text[to])) || text[to] == '_')) ++to;
    // No identifier after the template, as in "Hook<int>&", so it is not a declaration.
    if (to == from) continue;
    Declared declared{file, text.substr(from, to - from), ""};
    std::size_t next = skipBlanks(to);
    // The registered name is the text between the first two double quotes after the brace.
    if (next < text.size() && text[next] == '{') {
      const std::size_t open = text.find('"', next);
      const std::size_t close = open == std::string::npos ? open : text.find('"', open + 1);
      // An unterminated quote gives no name to read, so the match is dropped.
      if (close == std::string::npos) continue;
      declared.name = text.substr(open + 1, close - open - 1);
      next = skipBlanks(text.find('}', close) + 1);
    }
    // Only a trailing ';' makes it a declaration, so parameters and return types of type Hook<...>
    // are left out.
    if (next < text.size() && text[next] == ';') out.push_back(std::move(declared));
  }
  return out;
}

TEST_F(ServiceHooksTest, TheVocabularyStoreReachesVocabularySync) {
  installServiceHooks();
  EXPECT_TRUE(VocabularySyncHooks::installedSyncSoon.isSet());
  EXPECT_TRUE(SettingsHooks::vocabularySyncerReschedule.isSet());
  EXPECT_TRUE(SettingsHooks::mcpServerApplySettings.isSet());
  EXPECT_TRUE(AIConsentHooks::recordingSessionStart.isSet());
  // No meeting records, so dictation may mute the output.
  EXPECT_EQ(SystemAudioMuter::meetingRecording(), false);

  // The tombstone is recorded and then read back with the same time point.
  const TimePoint deleted = Clock::shared().now();
  VocabularySyncHooks::installedRecordTombstones({{"kuber", "Kubernetes"}}, Defaults::standard(), deleted);
  auto tombstones = VocabularySync::tombstones(Defaults::standard(), deleted);
  ASSERT_EQ(tombstones.size(), 1u);
  EXPECT_EQ(tombstones[0].heard, "kuber");
  EXPECT_EQ(tombstones[0].deleted, true);
}

TEST_F(ServiceHooksTest, EngineAndRefinerReachTheReviewersMemory) {
  installServiceHooks();
  NightlyReviewer::shared().setMemory("Sails boats.", {"Kayak"});
  EXPECT_EQ(NightlyReviewHooks::memoryProfile(), "Sails boats.");
  EXPECT_EQ(NightlyReviewHooks::hintTerms(20), std::vector<std::string>{"Kayak"});
  const auto memory = NightlyReviewHooks::memory();
  ASSERT_TRUE(memory);
  EXPECT_EQ(memory->terms, std::vector<std::string>{"Kayak"});
  // Waits for any pending saves before teardown resets the shared reviewer.
  NightlyReviewer::shared().waitForSaves();
}

// A slot the program never fills fails here: every one declared under src/
// must be registered under its own name and filled by installServiceHooks().
TEST_F(ServiceHooksTest, TheProgramFillsEveryHookSlotTheLibrariesDeclare) {
  installServiceHooks();
  std::map<std::string, const HookSlot*> live;
  // If two slots shared a name, the later one would replace the earlier in this map.
  for (const HookSlot* slot : HookSlot::all()) live[slot->name()] = slot;

  std::vector<Declared> declared;
  for (const auto& entry :
       std::filesystem::recursive_directory_iterator(std::filesystem::path(SAYLOOM_SOURCE_DIR) / "src")) {
    const auto extension = entry.path().extension();
    if (!entry.is_regular_file() || (extension != ".h" && extension != ".cpp")) continue;
    // The Hook template's own files are skipped; their uses of "Hook<" are not slot declarations.
    if (entry.path().parent_path().filename() == "dispatch" && entry.path().stem() == "Hook") continue;
    std::ifstream in(entry.path());
    std::stringstream text;
    text << in.rdbuf();
    for (auto& d : declaredHooks(entry.path().filename().string(), text.str())) declared.push_back(std::move(d));
  }
  // The scan sees one-line and wrapped declarations alike.
  const auto found = [&](const std::string& name) {
    return std::any_of(declared.begin(), declared.end(), [&](const Declared& d) { return d.name == name; });
  };
  // Known slots must be found first, so a scan that finds nothing cannot pass without checking
  // anything.
  ASSERT_TRUE(found("ReviewHooks::copyToPasteboard"));
  ASSERT_TRUE(found("KnowledgeHooks::distil"));
  ASSERT_TRUE(found("SystemAudioMuter::meetingRecording"));
  for (const auto& d : declared) {
    SCOPED_TRACE(d.file + ": " + d.identifier);
    // A slot with identifier copyToPasteboard must be named "ReviewHooks::copyToPasteboard"; a
    // slot declared without a braced name has an empty name and fails here.
    ASSERT_TRUE(d.name.ends_with("::" + d.identifier)) << "a slot is declared with its qualified name";
    const auto slot = live.find(d.name);
    ASSERT_NE(slot, live.end()) << "never reached by the program's installation";
    EXPECT_TRUE(slot->second->isSet()) << "installServiceHooks() leaves it empty";
  }
  for (const auto& [name, slot] : live) EXPECT_FALSE(name.empty()) << "a hook slot without a name";
}

TEST_F(ServiceHooksTest, AnAcceptedSentenceFixLandsOnTheClipboard) {
  // The fake pasteboard is installed before the hooks, so the copy lands in it.
  test::Installed<Pasteboard, FakePasteboard> pasteboard;
  pasteboard->simulateCopyText("before");
  installServiceHooks();
  ReviewHooks::copyToPasteboard("the cat sat");
  EXPECT_EQ(pasteboard->string(), "the cat sat");
  // One item after copying over "before" shows that the copy replaces the earlier contents rather
  // than adding to them.
  EXPECT_EQ(pasteboard->items().size(), 1u);
}

}  // namespace
}  // namespace sayloom
