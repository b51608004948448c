// The nightly review section and the run changes view without widgets, on a
// fake reviewer: Run Now's enabled state and status line, the suggestion
// rows and what their buttons call, the run picker and the run shown, the
// memory editors (split, counter, reload rules), and the run changes lines.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "review/NightlyReviewState.h"
#include "settings/NightlyReviewSectionModel.h"
#include "settings/RunChangesModel.h"
#include "support/SettingsFixture.h"

namespace sayloom {
namespace {

using Model = NightlyReviewSectionModel;
using NightlyReview::Memory;
using NightlyReview::State;
using NightlyReview::Suggestion;
using Style = RunChangesModel::Style;

// Builds a suggestion with the fields the rows and run lines read. reason defaults to empty.
Suggestion suggestion(std::string id, Suggestion::Kind kind, std::string heard, std::string written,
                      Suggestion::Status status, std::string reason = "") {
  Suggestion s;
  s.id = std::move(id);
  s.kind = kind;
  s.heard = std::move(heard);
  s.written = std::move(written);
  s.status = status;
  s.reason = std::move(reason);
  return s;
}

// Returns an instant the given number of seconds after one fixed base, so tests compare runs only
// by order and equality.
TimePoint at(int seconds) { return TimePoint(std::chrono::seconds(1'740'000'000 + seconds)); }

// Stands in for the reviewer: records the calls, applies setMemory as the
// reviewer does (normalised), and republishes by hand.
class FakeReviewer {
 public:
  // Records the accept, status and undo calls as text, in call order.
  std::vector<std::string> calls;
  // runNow is awaited with test::eventually, so the count is atomic.
  std::atomic<int> runs{0};
  // publish hands this state to the model. setMemory writes into it, so a save shows up only after
  // the next publish.
  State state;

  // The callbacks capture this, so the reviewer must outlive the model; the fixture declares the
  // reviewer before the model.
  Model::Reviewer port() {
    Model::Reviewer r;
    r.runNow = [this] { ++runs; };
    r.accept = [this](const std::string& id) { calls.push_back("accept " + id); };
    r.setStatus = [this](Suggestion::Status status, const std::string& id) {
      // A status call is recorded as its toString name, then the id, for example "dismissed T".
      calls.push_back(std::string(toString(status)) + " " + id);
    };
    r.undoLearned = [this](const std::string& id) { calls.push_back("undo " + id); };
    r.setMemory = [this](const std::string& profile, const std::vector<std::string>& terms) {
      state.memory = Memory::normalized(profile, terms);
    };
    return r;
  }
};

class NightlyReviewSectionModelTest : public test::SettingsFixture {
 protected:
  AppSettings& settings = AppSettings::shared();
  FakeReviewer reviewer;
  Model model{settings, reviewer.port()};

  // The model sees reviewer changes only when they are published through this call.
  void publish() { model.update(reviewer.state); }
  // An enabled LLM with a base URL is what Run Now needs before anything else is checked.
  void configure() {
    settings.setLlmEnabled(true);
    settings.setLlmBaseURL("http://127.0.0.1:9/v1");
  }
};

TEST_F(NightlyReviewSectionModelTest, RunNowAndItsStatus) {
  language("en");
  EXPECT_FALSE(model.runNowEnabled());  // no model: disabled, no notice
  configure();
  settings.setNightlyReview(false);
  EXPECT_TRUE(model.runNowEnabled());  // the nightly switch does not matter
  reviewer.state.report = "The LLM couldn't be reached \u2014 trying again later.";
  publish();
  EXPECT_EQ(model.status(), "The LLM couldn't be reached \u2014 trying again later.");
  reviewer.state.lastRun = at(0);
  publish();
  // With lastRun set, a time and an em dash come before the report.
  EXPECT_TRUE(model.status().ends_with(" \u2014 The LLM couldn't be reached \u2014 trying again later."));
  model.runNow();
  ASSERT_TRUE(test::eventually([&] { return reviewer.runs == 1; }));
  model.setRunning(true);  // a knowledge distil of the same reviewer
  EXPECT_FALSE(model.runNowEnabled());
  EXPECT_TRUE(model.spinning());
  model.setRunning(false);
  // Session logging off disables Run Now, and the status points to the session-history switch.
  settings.setSessionLoggingEnabled(false);
  EXPECT_FALSE(model.runNowEnabled());
  EXPECT_EQ(model.status(), "Needs session history (above).");
  language("zh");
  EXPECT_EQ(model.status(), "要先打开上面的「记住我说的话」。");
}

// Only pending suggestions become pending rows. A term shows heard → written with its reason and
// an "Add" button; a fix shows quoted sentences with "Copy". Dismissed ones are left out. Learned
// rows show only "Undo".
TEST_F(NightlyReviewSectionModelTest, SuggestionRowsAndTheirButtons) {
  language("en");
  reviewer.state.suggestions = {
      suggestion("T", Suggestion::Kind::term, "teh", "the", Suggestion::Status::pending, "typo"),
      suggestion("L1", Suggestion::Kind::term, "kube", "Kube", Suggestion::Status::learned),
      suggestion("F", Suggestion::Kind::fix, "sent it", "Sent it.", Suggestion::Status::pending),
      suggestion("D", Suggestion::Kind::term, "x", "y", Suggestion::Status::dismissed),
      suggestion("L2", Suggestion::Kind::term, "ngnix", "nginx", Suggestion::Status::learned),
  };
  publish();
  EXPECT_EQ(model.pendingRows(),
            (std::vector<Model::SuggestionRow>{{"T", "teh \u2192 the", "typo", "Add", "Dismiss"},
                                               {"F", "\u201Csent it\u201D \u2192 \u201CSent it.\u201D", "", "Copy",
                                                "Dismiss"}}));
  auto learned = model.learnedRows();
  ASSERT_EQ(learned.size(), 2u);
  // L2 comes after L1 in the stored list, yet it is shown first.
  EXPECT_EQ(learned[0].id, "L2");  // the most recently stored first
  EXPECT_EQ(learned[0].firstButton, "Undo");
  EXPECT_FALSE(learned[0].secondButton);
  model.accept("T");
  model.accept("F");
  // Accept goes through accept for both kinds, while Dismiss goes through setStatus with
  // dismissed.
  model.dismiss("T");
  model.undo("L1");
  EXPECT_EQ(reviewer.calls, (std::vector<std::string>{"accept T", "accept F", "dismissed T", "undo L1"}));
  language("zh");
  EXPECT_EQ(model.pendingRows()[0].firstButton, "收进词库");
  EXPECT_EQ(model.pendingRows()[1].firstButton, "复制");
}

TEST_F(NightlyReviewSectionModelTest, RunPickerAndTheRunShown) {
  // Before any run is published, nothing is shown and the picker has no selection.
  EXPECT_FALSE(model.shownRun());
  EXPECT_FALSE(model.pickerSelection());
  NightlyReview::Run newest, older;
  newest.date = at(200);
  newest.reviewed = 2;
  older.date = at(100);
  older.reviewed = 1;
  reviewer.state.runs = {newest, older};
  publish();
  // A fresh publish selects the first run in the list, here the newest date.
  EXPECT_EQ(model.pickerSelection(), at(200));
  EXPECT_EQ(model.shownRun()->reviewed, 2);
  auto options = model.runOptions();
  ASSERT_EQ(options.size(), 2u);
  EXPECT_FALSE(options[0].label.empty());
  EXPECT_NE(options[0].label, options[1].label);
  // A run is chosen by its date, not by its position.
  model.chooseRun(at(100));
  EXPECT_EQ(model.shownRun()->reviewed, 1);
  // The chosen run leaves the list: the latest shows, the picker keeps the old date.
  reviewer.state.runs = {newest};
  publish();
  EXPECT_EQ(model.shownRun()->reviewed, 2);
  EXPECT_EQ(model.pickerSelection(), at(100));
}

TEST_F(NightlyReviewSectionModelTest, TermsSplitOnBothCommas) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"Alice\uFF0CBob,  ,alice", {"Alice", "Bob", "  ", "alice"}},
      {"one\ntwo;three", {"one\ntwo;three"}},
      {",,", {}},
      {"", {}},
  };
  // splitTerms splits only on the ASCII comma and the fullwidth comma U+FF0C, and trims nothing: a
  // blank piece such as "  " is kept, and empty pieces are dropped, so ",," gives none. Newlines
  // and semicolons do not split.
  for (const auto& [text, pieces] : cases) EXPECT_EQ(Model::splitTerms(text), pieces) << text;
}

TEST_F(NightlyReviewSectionModelTest, EditorsSaveClearAndReload) {
  reviewer.state.memory = {"Sails on weekends", {"Alice", "Bob"}};
  publish();
  // load copies the published memory into the editors, joining the terms with ", ".
  model.load();
  EXPECT_EQ(model.profile(), "Sails on weekends");
  EXPECT_EQ(model.terms(), "Alice, Bob");

  // Saved terms come back normalised.
  model.editTerms("Alice\uFF0CBob,  ,alice, " + std::string(31, 'x') + ", " + std::string(30, 'y'));
  model.save();
  publish();
  EXPECT_EQ(model.terms(), "Alice, Bob, " + std::string(30, 'y'));

  // Spaces around otherwise equal terms stay typed: the memory did not change.
  model.editTerms(" Alice ,  Bob, " + std::string(30, 'y'));
  model.save();
  publish();
  // The normalised terms equal the stored memory, so the publish leaves the typed text as it is.
  EXPECT_EQ(model.terms(), " Alice ,  Bob, " + std::string(30, 'y'));

  // A long profile counts as typed and is cut on save.
  std::string longProfile;
  // 750 copies of one CJK character, three bytes each in UTF-8. The counter shows 750, so it
  // counts characters, not bytes.
  for (int i = 0; i < 750; ++i) longProfile += "\u5B57";
  model.editProfile(longProfile);
  EXPECT_EQ(model.counter(), "750/600");
  model.save();
  publish();
  EXPECT_EQ(model.counter(), "600/600");

  // Unsaved typing survives a change made elsewhere; after Clear the editors follow again.
  model.editProfile("typing, not saved");
  reviewer.state.memory = {"Changed by the nightly run", {"Carol"}};
  publish();
  // Typing that has not been saved is not overwritten by a published change.
  EXPECT_EQ(model.profile(), "typing, not saved");
  // clear empties both editors and stores an empty memory through setMemory. After the next
  // publish, the editors follow the reviewer again.
  model.clear();
  EXPECT_EQ(model.profile(), "");
  EXPECT_EQ(model.terms(), "");
  EXPECT_EQ(reviewer.state.memory, Memory{});
  publish();
  reviewer.state.memory = {"From the next run", {}};
  publish();
  EXPECT_EQ(model.profile(), "From the next run");

  // Save with both editors empty stores an empty memory, as Clear does.
  model.editProfile("");
  model.editTerms("");
  model.save();
  EXPECT_EQ(reviewer.state.memory, Memory{});
}

// Builds a run from the suggestions it found, the memory before and after, and its counts. Every
// count defaults to 0.
NightlyReview::Run makeRun(std::vector<Suggestion> found, Memory before, Memory after, std::int64_t reviewed = 0,
        std::int64_t fromPhone = 0, std::int64_t failed = 0) {
  NightlyReview::Run r;
  r.found = std::move(found);
  r.memoryBefore = std::move(before);
  r.memoryAfter = std::move(after);
  r.reviewed = reviewed;
  r.fromPhone = fromPhone;
  r.failedParts = failed;
  return r;
}

// Keeps only the text of each line, so whole runs compare as string lists.
std::vector<std::string> texts(const std::vector<RunChangesModel::Line>& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines) out.push_back(l.text);
  return out;
}

TEST_F(NightlyReviewSectionModelTest, RunChangesLines) {
  language("en");
  const Memory same{"Profile", {"A", "B"}};
  struct Case {
    const char* what;
    NightlyReview::Run value;
    std::vector<std::string> lines;
  };
  // The first line always counts dictations, adding the phone count and unanswered parts when they
  // are non-zero. "Nothing changed." appears only with no suggestions and equal memories.
  // Reordered terms drop it yet add no term lines. An empty profile before shows "(empty)", while
  // an empty profile after shows "".
  const std::vector<Case> cases = {
      {"nothing", makeRun({}, same, same), {"Read 0 dictations", "Nothing changed."}},
      {"only fixes",
       makeRun({suggestion("F", Suggestion::Kind::fix, "a", "b", Suggestion::Status::accepted)}, same, same, 1),
       {"Read 1 dictation", "Sentences it would fix", "\u201Ca\u201D \u2192 \u201Cb\u201D"}},
      {"terms reordered", makeRun({}, same, Memory{"Profile", {"B", "A"}}, 2), {"Read 2 dictations"}},
      {"profile filled",
       makeRun({}, Memory{"", {}}, Memory{"Sails", {}}, 12, 3, 1),
       {"Read 12 dictations (3 from the iPhone) \u00B7 1 part unanswered", "Profile, before", "(empty)",
        "Profile, after", "Sails"}},
      {"profile emptied", makeRun({}, Memory{"Sails", {}}, Memory{"", {}}, 1, 0, 2),
       {"Read 1 dictation \u00B7 2 parts unanswered", "Profile, before", "Sails", "Profile, after", ""}},
      {"terms and suggestions",
       makeRun({suggestion("L", Suggestion::Kind::term, "kube", "Kube", Suggestion::Status::learned),
            suggestion("T", Suggestion::Kind::term, "teh", "the", Suggestion::Status::dismissed)},
           Memory{"", {"Old"}}, Memory{"", {"New"}}),
       {"Read 0 dictations", "Learned on its own", "kube \u2192 Kube", "Asked you about", "teh \u2192 the",
        "Terms it now remembers", "New", "Terms it forgot", "Old"}},
  };
  for (const auto& c : cases) EXPECT_EQ(texts(RunChangesModel::lines(c.value)), c.lines) << c.what;

  // In Chinese, "Learned on its own" and "Nothing changed." are translated, while "Asked you
  // about" and the count line stay English.
  language("zh");
  auto lines = RunChangesModel::lines(cases[5].value);
  EXPECT_EQ(lines[1], (RunChangesModel::Line{Style::groupTitle, "自己学会的"}));
  EXPECT_EQ(lines[3].text, "Asked you about");
  EXPECT_EQ(texts(RunChangesModel::lines(cases[0].value)), (std::vector<std::string>{"Read 0 dictations", "没有改动。"}));
}

}  // namespace
}  // namespace sayloom
