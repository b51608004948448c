/*
 * Connects hook points exposed by lower-level modules to the singletons that serve them.
 * Vocabulary sync, the MCP server, the nightly reviewer, the knowledge keeper, the pasteboard and
 * the recording session are reached this way, without those modules linking to each other. Apart
 * from the tombstone function, each hook fetches its singleton when called rather than when
 * installed, so installing the hooks constructs none of them.
 */
#include "app/ServiceHooks.h"

#include "audio/SystemAudioMuter.h"
#include "cleanup/VocabularySyncHooks.h"
#include "core/AIConsentHooks.h"
#include "core/CloudflareSetupSession.h"
#include "core/NightlyReviewHooks.h"
#include "core/SettingsHooks.h"
#include "history/KnowledgeKeeperHooks.h"
#include "history/VocabularySync.h"
#include "history/VocabularySyncer.h"
#include "knowledge/KnowledgeDistiller.h"
#include "knowledge/KnowledgeKeeper.h"
#include "mcp/MCPServer.h"
#include "mcp/MCPTools.h"
#include "meetings/MeetingTranscriber.h"
#include "platform/desktop/Pasteboard.h"
#include "review/KnowledgeHooks.h"
#include "review/NightlyReviewer.h"
#include "review/ReviewHooks.h"
#include "session/RecordingSession.h"

namespace sayloom {

void installServiceHooks() {
  // Tombstones are recorded by a plain function; syncSoon goes through the shared syncer.
  VocabularySyncHooks::install({
      .recordTombstones = &VocabularySync::recordTombstones,
      .syncSoon = [] { VocabularySyncer::shared().syncSoon(); },
  });
  SettingsHooks::vocabularySyncerReschedule.set([] { VocabularySyncer::shared().reschedule(); });
  SettingsHooks::mcpServerApplySettings.set([] { MCPServer::shared().applySettings(); });
  NightlyReviewHooks::hintTerms.set([](int limit) { return NightlyReviewer::shared().hintTerms(limit); });
  NightlyReviewHooks::memoryProfile.set([] { return NightlyReviewer::shared().stored().memory.profile; });
  // Copies the reviewer's stored memory and moves its profile and terms into the hook's own Memory
  // type.
  NightlyReviewHooks::memory.set([] {
    auto memory = NightlyReviewer::shared().stored().memory;
    return NightlyReviewHooks::Memory{std::move(memory.profile), std::move(memory.terms)};
  });
  // A muted output's monitor is silent: dictation leaves it on while a meeting records.
  SystemAudioMuter::meetingRecording.set([] { return MeetingTranscriber::shared().phase().isRecording(); });

  // The reviewer and the syncer run on worker threads: they read the
  // keeper's working copy, not the one published on the main queue.
  KnowledgeHooks::lastRun.set([] { return KnowledgeKeeper::shared().stored().lastRun; });
  KnowledgeHooks::backlog.set([] { return KnowledgeKeeper::shared().stored().backlog; });
  KnowledgeHooks::setReport.set([](const std::string& report) { KnowledgeKeeper::shared().setReport(report); });
  // The distil result is wrapped in std::any, so the caller of the hook needs no knowledge of
  // KnowledgeKeeper's types; lastNightSummary below unwraps it.
  KnowledgeHooks::distil.set([](const std::vector<PhoneJournal::Entry>& phone, const AppSettings::Snapshot& settings) {
    return std::any(KnowledgeKeeper::shared().distil(phone, settings));
  });
  KnowledgeHooks::lastNightSummary.set([](bool chinese, const std::any& outcome) -> std::optional<std::string> {
    // An empty outcome, or one of another type, yields no summary.
    const auto* result = std::any_cast<KnowledgeKeeper::DistilResult>(&outcome);
    if (result == nullptr) return std::nullopt;
    return KnowledgeDistiller::lastNightSummary(chinese, result->added, result->touched, result->newCategories);
  });
  KnowledgeHooks::purgeExcludedApps.set([] { KnowledgeKeeper::shared().purgeExcludedApps(); });
  // The same purge is reachable from both the knowledge hooks and the settings hooks.
  SettingsHooks::knowledgeKeeperPurgeExcludedApps.set([] { KnowledgeKeeper::shared().purgeExcludedApps(); });
  KnowledgeKeeperHooks::pullFromCloud.set([] { KnowledgeKeeper::shared().pullFromCloud(); });
  // An accepted sentence fix, for the user to paste where it belongs.
  ReviewHooks::copyToPasteboard.set([](const std::string& text) {
    auto pasteboard = Pasteboard::shared();
    // Clearing first leaves the fix as the pasteboard's only content.
    pasteboard->clearContents();
    pasteboard->writeItems({{{Pasteboard::plainTextType, text}}});
  });
  MCPTools::installBranches();
  // The consent window starts a dictation that had to wait for answers.
  AIConsentHooks::recordingSessionStart.set([](HotkeyMode mode) { RecordingSession::shared().start(mode); });
  // The preset is applied to the settings object the caller passes in, which need not be the
  // shared one.
  CloudflareSetupHooks::applyPreset.set(
      [](AppSettings& settings, const ServicePreset& preset) { settings.apply(preset); });
}

}  // namespace sayloom
