#pragma once
// The tools without sockets, on a temporary home with real stores: the
// history file, a knowledge keeper, a nightly reviewer on its review.json and
// a vocabulary file, all handed to the tools as their services.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "cleanup/VocabularyDB.h"
#include "core/AppSettings.h"
#include "history/SessionStore.h"
#include "knowledge/KnowledgeKeeper.h"
#include "mcp/MCPTools.h"
#include "meetings/MeetingLibrary.h"
#include "review/NightlyReviewer.h"
#include "support/HistorySeed.h"
#include "support/KnowledgeSamples.h"
#include "support/TempHome.h"
#include "support/TestSupport.h"
#include "support/platform/FakeSecureStore.h"

namespace sayloom::test {

class McpToolsTest : public TempHomeTest {
 protected:
  void SetUp() override {
    AppSettings::resetSharedForTesting();
    SessionStore::resetSharedForTesting();
    keeper = std::make_unique<KnowledgeKeeper>();
    reviewer = std::make_unique<NightlyReviewer>(tempHome.home() / ".sayloom" / "review.json");
    vocabulary = std::make_unique<VocabularyDB>(tempHome.root() / "vocabulary.db");
    install();
  }
  void TearDown() override {
    MCPTools::clearBranches();
    MCPTools::installBranches();
    MCPTools::clearBranches();
    keeper.reset();
    reviewer.reset();
    vocabulary.reset();
    SessionStore::resetSharedForTesting();
    AppSettings::resetSharedForTesting();
  }
  void install() {
    MCPTools::installBranches({
        .history = [] () -> SessionStore& { return SessionStore::shared(); },
        .knowledge = [this]() -> KnowledgeKeeper& { return *keeper; },
        .reviewer = [this]() -> NightlyReviewer& { return *reviewer; },
        .vocabulary = [this]() -> VocabularyDB& { return *vocabulary; },
        .session = nullptr,
    });
  }

  ToolResult call(const std::string& name, const nlohmann::json& arguments = nlohmann::json::object(),
                  const CancelToken& token = {}) {
    return MCPTools::call(name, arguments, token);
  }
  // The answer parsed as JSON (null when it is not JSON or is an error).
  nlohmann::json callJson(const std::string& name, const nlohmann::json& arguments = nlohmann::json::object()) {
    auto result = call(name, arguments);
    EXPECT_FALSE(result.isError) << name << ": " << result.text;
    return nlohmann::json::parse(result.text, nullptr, false);
  }

  // One history entry at `when`, of a kind and maybe replacing another.
  std::string log(TimePoint when, const std::string& text, EntryKind kind = EntryKind::dictation,
                  const std::optional<std::string>& app = "Editor", const std::optional<std::string>& raw = std::nullopt,
                  bool cancelled = false, const std::optional<std::string>& replaces = std::nullopt) {
    auto& store = SessionStore::shared();
    auto id = store.queue().sync([&] {
      return store.logEntry(app ? std::optional<std::string>("org.test." + *app) : std::nullopt, app, when,
                            raw.value_or(text), text, cancelled, kind, replaces);
    });
    EXPECT_TRUE(id) << text;
    return id.value_or("");
  }

  std::filesystem::path meeting(const std::string& name, const std::string& text) {
    auto path = MeetingLibrary::folder() / name;
    std::ofstream(path) << text;
    return path;
  }

  Installed<SecureStore, FakeSecureStore> keys;
  ScopedMainQueue main;
  std::unique_ptr<KnowledgeKeeper> keeper;
  std::unique_ptr<NightlyReviewer> reviewer;
  std::unique_ptr<VocabularyDB> vocabulary;
};

}  // namespace sayloom::test
