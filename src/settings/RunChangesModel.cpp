/*
 * Builds the lines for one review run: the summary line, then up to five titled groups and a
 * before/after profile pair. The group helper skips empty lists, so no title appears without lines
 * under it, and a closing line is added when the run changed nothing.
 */
#include "settings/RunChangesModel.h"

#include "core/TextPicker.h"

namespace sayloom {
namespace {

// Appends "s" unless n is exactly 1: counted(0, "part") gives "0 parts" and counted(1, "part")
// gives "1 part".
std::string counted(std::int64_t n, const std::string& noun) {
  return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}


}  // namespace

std::string RunChangesModel::summary(const NightlyReview::Run& run) {
  std::string text = "Read " + counted(run.reviewed, "dictation");
  if (run.fromPhone > 0) text += " (" + std::to_string(run.fromPhone) + " from the iPhone)";
  // Each clause appears only when its count is positive; reviewed 12, fromPhone 3 and failedParts
  // 1 give the header's example.
  if (run.failedParts > 0) text += " \u00B7 " + counted(run.failedParts, "part") + " unanswered";
  return text;
}

std::vector<RunChangesModel::Line> RunChangesModel::lines(const NightlyReview::Run& run) {
  std::vector<Line> out{{Style::summary, summary(run)}};
  auto group = [&](const std::string& title, const std::vector<std::string>& lines) {
    if (lines.empty()) return;
    out.push_back({Style::groupTitle, title});
    for (const auto& l : lines) out.push_back({Style::line, l});
  };
  auto pairs = [](const std::vector<NightlyReview::Suggestion>& list, bool quoted) {
    std::vector<std::string> lines;
    for (const auto& s : list) {
      // Fixes are whole sentences, so they are shown in curly quotes; terms are shown bare around
      // the arrow.
      lines.push_back(quoted ? "\u201C" + s.heard + "\u201D \u2192 \u201C" + s.written + "\u201D"
                             : s.heard + " \u2192 " + s.written);
    }
    return lines;
  };
  group(L("Learned on its own", "自己学会的"), pairs(run.learnedSuggestions(), false));
  group("Asked you about", pairs(run.openTerms(), false));
  group("Sentences it would fix", pairs(run.fixes(), true));
  // Exact comparison: a change of case or spacing is a change.
  const std::string& before = run.memoryBefore.profile;
  const std::string& after = run.memoryAfter.profile;
  const bool profileChanged = before != after;
  if (profileChanged) {
    out.push_back({Style::groupTitle, "Profile, before"});
    // An empty earlier profile reads "(empty)"; the later one is printed as it is, and because the
    // two differ they are never both empty.
    out.push_back({Style::line, before.empty() ? "(empty)" : before});
    out.push_back({Style::groupTitle, "Profile, after"});
    out.push_back({Style::line, after});
  }
  group("Terms it now remembers", run.addedTerms());
  group("Terms it forgot", run.removedTerms());
  // The closing line checks run.found and the two term lists directly, not whether any group was
  // printed.
  if (run.found.empty() && !profileChanged && run.memoryBefore.terms == run.memoryAfter.terms) {
    out.push_back({Style::nothingChanged, L("Nothing changed.", "没有改动。")});
  }
  return out;
}

}  // namespace sayloom
