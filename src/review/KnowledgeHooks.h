#pragma once
// The nightly reviewer's calls into the knowledge keeper, which lives in a
// library beside this one: the application fills the slots at start-up,
// tests fill them with fakes. An empty slot does nothing (no last run, no
// backlog, no distil, no summary).
#include <any>
#include <optional>
#include <string>
#include <vector>

#include "core/AppSettings.h"
#include "history/PhoneJournal.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Hook.h"

namespace sayloom::KnowledgeHooks {

// The keeper's published state: when it last distilled, and whether material
// was left for a later pass.
inline Hook<std::optional<TimePoint>()> lastRun{"KnowledgeHooks::lastRun"};
inline Hook<bool()> backlog{"KnowledgeHooks::backlog"};

// KnowledgeKeeper::shared().setReport(text).
inline Hook<void(const std::string& report)> setReport{"KnowledgeHooks::setReport"};

// KnowledgeKeeper::shared().distil(phone, settings): blocks until the distil
// is over; its outcome is handed back opaque, for lastNightSummary.
inline Hook<std::any(const std::vector<PhoneJournal::Entry>& phone, const AppSettings::Snapshot& settings)> distil{
    "KnowledgeHooks::distil"};

// KnowledgeDistiller::lastNightSummary(chinese, outcome): the "Last night: …"
// line, or none when the distil added, enriched and created nothing.
inline Hook<std::optional<std::string>(bool chinese, const std::any& outcome)> lastNightSummary{"KnowledgeHooks::lastNightSummary"};

// KnowledgeKeeper::shared().purgeExcludedApps().
inline Hook<void()> purgeExcludedApps{"KnowledgeHooks::purgeExcludedApps"};

}  // namespace sayloom::KnowledgeHooks
