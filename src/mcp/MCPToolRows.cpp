// The JSON rows the tools answer with; pure functions of their arguments.
#include <cmath>

#include "mcp/MCPTools.h"

namespace sayloom {

using nlohmann::json;

// A missing app name becomes "" rather than null, and the time goes through formatDate (UTC,
// milliseconds cut).
json MCPTools::transcriptRow(const TranscriptEntry& entry) {
  json row = {{"id", entry.id},
              {"time", formatDate(entry.timestamp)},
              {"app", entry.appName.value_or("")},
              {"heard", entry.rawText},
              {"text", entry.finalText}};
  // The "replaces" key exists only for an edit of an earlier entry, so a client tests for the key,
  // not for null.
  if (entry.replaces) row["replaces"] = *entry.replaces;
  return row;
}

json MCPTools::categoryRow(const Knowledge::Category& category, const Knowledge::Store& store) {
  const auto items = store.itemsInCategory(category.id);
  json recent = json::array();
  // Takes the first five items in the order itemsInCategory returns them: with 12 items, "recent"
  // holds 5 titles while "items" still says 12.
  for (std::size_t i = 0; i < items.size() && i < 5; ++i) recent.push_back(items[i].title);
  return {{"id", category.id},
          {"name", category.name},
          {"about", category.about},
          {"items", static_cast<std::int64_t>(items.size())},
          {"recent", recent}};
}

json MCPTools::recordingRow(const RecordingArchive::Item& item) {
  json row = {{"id", item.id},
              {"time", formatDate(item.date)},
              {"seconds", static_cast<std::int64_t>(std::llround(item.seconds))},
              {"transcript", nullptr}};
  // Unlike "replaces" in transcript rows, "transcript" is always present and stays null when there
  // is no text.
  if (item.text) row["transcript"] = *item.text;
  return row;
}

json MCPTools::suggestionRow(const NightlyReview::Suggestion& suggestion) {
  return {{"heard", suggestion.heard}, {"written", suggestion.written}, {"reason", suggestion.reason}};
}

namespace {

json memoryObject(const NightlyReview::Memory& memory) {
  return {{"profile", memory.profile}, {"terms", memory.terms}};
}

json suggestionRows(const std::vector<NightlyReview::Suggestion>& suggestions) {
  json rows = json::array();
  for (const auto& s : suggestions) rows.push_back(MCPTools::suggestionRow(s));
  return rows;
}

}  // namespace

json MCPTools::reviewRun(const NightlyReview::Run& run) {
  json fixes = json::array();
  for (const auto& fix : run.fixes()) {
    // Fix rows use the keys "sent" and "fixed", not the "heard" and "written" of suggestion rows.
    fixes.push_back({{"sent", fix.heard}, {"fixed", fix.written}, {"reason", fix.reason}});
  }
  return {{"time", formatDate(run.date)},
          {"reviewed", run.reviewed},
          {"from_iphone", run.fromPhone},
          {"learned", suggestionRows(run.learnedSuggestions())},
          {"asked", suggestionRows(run.openTerms())},
          {"fixes", fixes},
          {"memory_before", memoryObject(run.memoryBefore)},
          {"memory_after", memoryObject(run.memoryAfter)},
          {"parts_unanswered", run.failedParts}};
}

json MCPTools::reviewReport(const NightlyReview::State& state) {
  json runs = json::array();
  for (const auto& run : state.runs) runs.push_back(reviewRun(run));
  // "No review yet" stands in when the state has no report; runs keep the order of state.runs.
  return {{"report", state.report.value_or("No review yet")},
          {"runs", runs},
          {"waiting_for_user", suggestionRows(state.pendingSuggestions())}};
}

}  // namespace sayloom
