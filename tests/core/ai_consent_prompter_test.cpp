/*
 * Tests the consent prompter and the consent window built on it. The prompter queues requests by
 * host, shows one at a time as current, records each answer and, once nothing is pending, runs the
 * last closure it was given. The window shows the prompter's questions through a presenter and,
 * after the last answer, gives focus back to the application that was in front before a recording
 * starts. The window tests use a fake workspace, a counting presenter, a fake clock and a main
 * queue that is pumped by hand. The fixture's toggle mirrors the shell's dictation hotkey, so the
 * sequence remember, ask, then start at once or after refocus runs end to end.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/platform/FakeWorkspace.h"
#include "core/AIConsentHooks.h"
#include "core/AIConsentPrompter.h"
#include "core/AIConsentWindow.h"
#include "support/TempHome.h"
#include "support/TestSupport.h"

namespace sayloom {
namespace {

using AIConsent::Role;

// Builds a request for an entered provider; when no asking list is given it asks every role in the
// request.
AIConsent::Request request(const std::string& host, std::vector<Role> roles = {Role::speech, Role::text},
                           std::optional<std::vector<Role>> asking = std::nullopt) {
  AIConsent::Provider provider{host, host, AIConsent::Provider::Kind::entered, std::nullopt};
  return {provider, roles, asking.value_or(roles)};
}

// One request per host, in the given order; duplicate hosts are kept so the cases can check that
// the prompter drops them.
std::vector<AIConsent::Request> requests(const std::vector<std::string>& hosts) {
  std::vector<AIConsent::Request> result;
  for (const auto& host : hosts) result.push_back(request(host));
  return result;
}

std::vector<std::string> hostsOf(const std::vector<AIConsent::Request>& queue) {
  std::vector<std::string> hosts;
  for (const auto& r : queue) hosts.push_back(r.provider.host);
  return hosts;
}

class AIConsentPrompterTest : public test::TempHomeTest {
 protected:
  test::ScopedMainQueue main;
  AIConsentPrompter prompter;
};

// Each step asks (with or without a closure that logs its name) or answers;
// the case then checks the closures that ran, the counter and what is pending.
TEST_F(AIConsentPrompterTest, Semantics) {
  struct Step {
    enum Kind { ask, answer } kind;
    std::vector<std::string> hosts = {};
    // When set, returns is the expected result of ask: true while questions stay pending after the
    // call, false when the closure ran at once.
    std::string closure = {};  // "" asks without a closure
    bool allow = true;
    std::optional<bool> returns = std::nullopt;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> ran;
    int revision;
    std::string current;  // "" when none
    std::vector<std::string> queue;
  };
  // The cases pin these rules. A host that is current or already queued is dropped, and so is a
  // repeat within one call. The revision counts answers. The kept closure runs once, after the
  // last answer, whether that answer allows or refuses. A later ask with a closure replaces it,
  // while an ask without one keeps it.
  const std::vector<Case> cases{
      {"empty list, nothing pending: runs at once", {{Step::ask, {}, "A", true, false}}, {"A"}, 0, "", {}},
      {"empty list, nothing pending, no closure", {{Step::ask, {}, "", true, false}}, {}, 0, "", {}},
      {"empty list while asking keeps the new closure",
       {{Step::ask, {"x"}, "A", true, true}, {Step::ask, {}, "B", true, true}, {Step::answer}},
       {"B"}, 1, "", {}},
      {"same host while on screen adds nothing",
       {{Step::ask, {"x"}, "A", true, true}, {Step::ask, {"x", "y", "y"}, "", true, true}},
       {}, 0, "x", {"y"}},
      {"two requests one after the other",
       {{Step::ask, {"x", "y"}, "A", true, true}, {Step::answer}},
       {}, 1, "y", {}},
      {"closure runs after the second answer",
       {{Step::ask, {"x", "y"}, "A", true, true}, {Step::answer}, {Step::answer}},
       {"A"}, 2, "", {}},
      {"a later toggle replaces the kept closure",
       {{Step::ask, {"x"}, "A"}, {Step::ask, {"y"}, "B"}, {Step::answer}, {Step::answer}},
       {"B"}, 2, "", {}},
      {"a call without closure keeps the kept one",
       {{Step::ask, {"x"}, "A"}, {Step::ask, {"y"}, ""}, {Step::answer}, {Step::answer}},
       {"A"}, 2, "", {}},
      {"refusing still runs the closure",
       {{Step::ask, {"x"}, "A"}, {Step::answer, {}, "", false}},
       {"A"}, 1, "", {}},
      {"answering with nothing asked does nothing", {{Step::answer}, {Step::answer, {}, "", false}}, {}, 0, "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh prompter for each case keeps queue, closure and revision from leaking between cases.
    AIConsentPrompter p;
    std::vector<std::string> ran;
    for (const auto& step : c.steps) {
      if (step.kind == Step::answer) {
        p.answer(step.allow);
        continue;
      }
      std::function<void()> closure;
      if (!step.closure.empty()) closure = [&ran, name = step.closure] { ran.push_back(name); };
      bool result = p.ask(requests(step.hosts), closure);
      if (step.returns) {
        EXPECT_EQ(result, *step.returns);
      }
    }
    EXPECT_EQ(ran, c.ran);
    EXPECT_EQ(p.revision(), c.revision);
    EXPECT_EQ(p.current() ? p.current()->provider.host : "", c.current);
    EXPECT_EQ(hostsOf(p.queue()), c.queue);
  }
}

// Speech is already refused. The request lists both roles but asks only text, so allowing records
// text alone and leaves the speech refusal in place.
TEST_F(AIConsentPrompterTest, AnswersRecordOnlyTheRolesAsked) {
  ASSERT_TRUE(AIConsent::record("a.example", false, {Role::speech}));
  prompter.ask({request("a.example", {Role::speech, Role::text}, std::vector<Role>{Role::text})});
  prompter.answer(true);
  auto decision = AIConsent::decisionForHost("a.example", AIConsent::loadDecisions());
  ASSERT_TRUE(decision);
  EXPECT_EQ(decision->allowed, AIConsent::RoleSet{Role::text});
  EXPECT_EQ(decision->denied, AIConsent::RoleSet{Role::speech});
}

TEST_F(AIConsentPrompterTest, ChangesArriveOnALaterTurnOfTheMainQueue) {
  std::vector<std::string> seen;
  std::vector<int> revisions;
  // Subscribers hear nothing while ask and answer run; after the main queue is pumped they get
  // each current in order, x, y, then none. Subscribing delivers no initial value, and revisions
  // arrive as 1 and 2.
  auto currentSub = prompter.subscribeCurrent([&](const auto& current) {
    seen.push_back(current ? current->provider.host : "-");
  });
  auto revisionSub = prompter.subscribeRevision([&](int revision) { revisions.push_back(revision); });
  prompter.ask(requests({"x", "y"}));
  prompter.answer(true);
  prompter.answer(false);
  EXPECT_TRUE(seen.empty());
  main->runUntilIdle();
  EXPECT_EQ(seen, (std::vector<std::string>{"x", "y", "-"}));
  EXPECT_EQ(revisions, (std::vector<int>{1, 2}));
}

// Counts each presenter call so the tests can check whether the window opened, was raised again or
// closed.
struct FakePresenter : AIConsentWindow::Presenter {
  int opened = 0, raised = 0, closed = 0;
  void open() override { ++opened; }
  void bringToFront() override { ++raised; }
  void close() override { ++closed; }
};

// The consent window with a fake workspace, a pumped main queue and a fake
// clock, and the dictation toggle of the application shell around it.
class AIConsentWindowTest : public test::TempHomeTest {
 protected:
  AIConsentWindowTest() {
    // The start hook records the modes it is asked to start; the destructor resets it so no later
    // test calls into this destroyed fixture.
    AIConsentHooks::recordingSessionStart.set([this](HotkeyMode mode) { starts.push_back(mode); });
    window.setPresenter(presenter);
    window.startWatching();
    // The editor is in front at the start, so the next remembered application is the editor.
    workspace->setFrontmost(editor);
  }
  ~AIConsentWindowTest() override { AIConsentHooks::recordingSessionStart.reset(); }

  // What the shell does on the dictation hotkey.
  void toggle(const std::vector<std::string>& hosts, HotkeyMode mode) {
    window.rememberFrontApplication();
    auto asked = std::make_shared<bool>(false);
    *asked = prompter.ask(requests(hosts), [this, asked, mode] {
      if (!*asked) {
        window.clearReturnTo();
        AIConsentHooks::recordingSessionStart(mode);
      } else {
        window.startAfterRefocus(mode);
      }
    });
  }
  // The consent window took the focus.
  void consentWindowInFront() { workspace->setFrontmost(self); }

  test::ScopedFakeClock clock;
  test::ScopedMainQueue main;
  test::Installed<Workspace, FakeWorkspace> workspace;
  RunningApplication editor{4242, "Gedit", "gedit", 7};
  // Uses the current process id, so the window treats this application being in front as its own
  // window having focus.
  RunningApplication self{Workspace::currentProcessIdentifier(), "Sayloom", "sayloom", 9};
  AIConsentPrompter prompter;
  std::shared_ptr<FakePresenter> presenter = std::make_shared<FakePresenter>();
  // Declared after prompter and presenter, so both are already built when the window takes the
  // prompter.
  AIConsentWindow window{prompter};
  std::vector<HotkeyMode> starts;
};

// After the answer the start waits for the editor's activation, which arrives on the pumped queue
// together with closing the window and clearing the return target. The one-second fallback later
// finds the start already done and starts nothing.
TEST_F(AIConsentWindowTest, StartsOnceTheRememberedApplicationIsBack) {
  toggle({"x"}, HotkeyMode::translate);
  EXPECT_EQ(window.returnTo(), editor);
  main->runUntilIdle();
  EXPECT_EQ(presenter->opened, 1);
  consentWindowInFront();

  prompter.answer(true);
  EXPECT_TRUE(starts.empty());  // waits for the editor
  main->runUntilIdle();
  EXPECT_EQ(presenter->closed, 1);
  EXPECT_FALSE(window.isShown());
  EXPECT_EQ(workspace->activations(), std::vector<RunningApplication>{editor});
  EXPECT_EQ(starts, std::vector<HotkeyMode>{HotkeyMode::translate});
  EXPECT_FALSE(window.returnTo());

  clock->advance(Duration(2.0));  // the fallback finds the start used
  main->runUntilIdle();
  EXPECT_EQ(starts.size(), 1u);
}

// Activation fails here, so only the fallback can start the recording. Two hosts give two
// questions, and the second raises the open window instead of opening a new one.
TEST_F(AIConsentWindowTest, FallsBackAfterOneSecondWhenNoActivationComes) {
  workspace->setActivationWorks(false);  // the editor quit meanwhile
  toggle({"x", "y"}, HotkeyMode::dictate);
  main->runUntilIdle();
  consentWindowInFront();
  prompter.answer(true);
  main->runUntilIdle();
  EXPECT_EQ(presenter->opened, 1);
  EXPECT_EQ(presenter->raised, 1);  // the second question in the same window
  prompter.answer(false);
  main->runUntilIdle();
  EXPECT_EQ(presenter->closed, 1);
  // The fallback fires one second after the last answer: at 0.9 s nothing has started, and at 1.0
  // s the dictation starts once.
  clock->advance(Duration(0.9));
  main->runUntilIdle();
  EXPECT_TRUE(starts.empty());
  clock->advance(Duration(0.1));
  main->runUntilIdle();
  EXPECT_EQ(starts, std::vector<HotkeyMode>{HotkeyMode::dictate});
  EXPECT_EQ(prompter.revision(), 2);

  // An activation of the application afterwards starts nothing more.
  workspace->simulateActivation(editor);
  main->runUntilIdle();
  EXPECT_EQ(starts.size(), 1u);
}

// With activation failing, another application coming to the front is ignored; only the remembered
// editor's activation starts the recording.
TEST_F(AIConsentWindowTest, OnlyTheRememberedApplicationCounts) {
  toggle({"x"}, HotkeyMode::live);
  main->runUntilIdle();
  consentWindowInFront();
  workspace->setActivationWorks(false);
  prompter.answer(true);
  main->runUntilIdle();
  workspace->simulateActivation(RunningApplication{5151, "Other", "other", 11});
  main->runUntilIdle();
  EXPECT_TRUE(starts.empty());
  workspace->simulateActivation(editor);
  main->runUntilIdle();
  EXPECT_EQ(starts, std::vector<HotkeyMode>{HotkeyMode::live});
}

// With nothing to ask, the closure runs inside ask, so the start happens before any pumping, and
// no window opens and nothing is activated.
TEST_F(AIConsentWindowTest, NothingToAskStartsAtOnce) {
  toggle({}, HotkeyMode::command);
  EXPECT_EQ(starts, std::vector<HotkeyMode>{HotkeyMode::command});
  EXPECT_FALSE(window.returnTo());
  main->runUntilIdle();
  EXPECT_EQ(presenter->opened, 0);
  EXPECT_TRUE(workspace->activations().empty());
}

// With its own application in front nothing is remembered, so the start happens inside answer
// itself. The window then closes without activating any application.
TEST_F(AIConsentWindowTest, OwnApplicationInFrontStartsRightAfterTheLastAnswer) {
  consentWindowInFront();
  toggle({"x"}, HotkeyMode::dictate);
  EXPECT_FALSE(window.returnTo());
  main->runUntilIdle();
  prompter.answer(true);
  EXPECT_EQ(starts, std::vector<HotkeyMode>{HotkeyMode::dictate});
  main->runUntilIdle();
  EXPECT_EQ(presenter->closed, 1);
  EXPECT_TRUE(workspace->activations().empty());
}

// On the second press the front application is this one, so the remembered target is cleared. That
// press's closure replaces the first, so only amend starts, once, and nothing is activated.
TEST_F(AIConsentWindowTest, ASecondPressWhileAskingReplacesTheClosure) {
  toggle({"x"}, HotkeyMode::dictate);
  main->runUntilIdle();
  consentWindowInFront();
  toggle({"x"}, HotkeyMode::amend);  // the front application is now this one
  EXPECT_FALSE(window.returnTo());
  prompter.answer(true);
  EXPECT_EQ(starts, std::vector<HotkeyMode>{HotkeyMode::amend});
  main->runUntilIdle();
  clock->advance(Duration(2.0));
  main->runUntilIdle();
  EXPECT_EQ(starts.size(), 1u);
  EXPECT_TRUE(workspace->activations().empty());
}

// Because the editor never lost focus, the answer starts the recording at once without waiting for
// an activation.
TEST_F(AIConsentWindowTest, AlreadyActiveApplicationStartsAtOnce) {
  toggle({"x"}, HotkeyMode::dictate);
  main->runUntilIdle();
  // The consent window never took the focus from the editor.
  prompter.answer(true);
  EXPECT_EQ(starts, std::vector<HotkeyMode>{HotkeyMode::dictate});
}

}  // namespace
}  // namespace sayloom
