#pragma once
// What the front application shows around a dictation, gathered in the
// background while the user speaks (text before the caret, selection, window
// title, names and terms of the window), and the field reads after a paste
// (the whole field a moment after the user typed, the text around the paste).
//
// The reads run on the accessibility tree's own thread; their results are stored on the main
// queue into the controller's current utterance, and only while the
// dictation (its start time) or the paste (its id) they belong to is still
// the current one: a late result is dropped without a word.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/Clock.h"
#include "session/FocusedTextReader.h"

namespace sayloom {

// The fields of the controller's current utterance that the background reads
// and the after-paste watch use, by reference. Valid on the main queue until
// the utterance is replaced.
struct UtteranceFields {
  std::optional<std::string>& bundleID;
  std::optional<std::string>& selection;
  std::string& context;
  std::string& windowTitle;
  std::vector<std::string>& screenTerms;
  std::string& screenText;
  std::optional<std::string>& pastedText;
  std::optional<std::string>& processedText;
  std::optional<TimePoint>& commitAt;
  bool& userEditing;
  std::optional<std::string>& editedSnapshot;
  std::optional<FocusedTextReader::TextAround>& insertionAround;
  std::optional<std::string>& pasteID;
  std::optional<std::string>& entryID;
};

// The dictation controller as the reads see it. Called on the main queue only.
class UtteranceHost {
 public:
  virtual ~UtteranceHost() = default;
  virtual UtteranceFields utterance() = 0;
  // When the current recording started; none once the dictation ended.
  virtual std::optional<TimePoint> recordingStartedAt() = 0;
  // Replaces the utterance with a fresh one.
  virtual void resetUtterance() = 0;
};

// Called on the main queue when a background read has ended, whatever came
// of it (for callers that wait, such as tests).
using ReadFinished = std::function<void()>;

namespace DictationContext {

// Characters of the window's text kept for the prompt; terms picked from it.
inline constexpr std::size_t screenTextTail = 800;
inline constexpr int screenTermLimit = 4;
// UTF-16 units of text before the caret.
inline constexpr std::size_t beforeCaretLimit = 500;
// How long the window walk may take.
inline constexpr Duration screenWalkDeadline{0.4};
// How long the reads of one field may take together.
inline constexpr Duration readBudget{1.0};

struct GatherRequest {
  bool wantBefore = false;     // text before the caret and the window title
  bool wantSelection = false;  // the selected text
  TimePoint startedAt;         // the recording this belongs to
  std::optional<std::string> screenBundleID;  // the application whose window is walked; none: no walk
  std::vector<std::string> excluded;          // applications never walked
};

// On the main queue, at the start of a dictation (or when it turns into a
// command): from an excluded application nothing is read and the selection
// is "" (nothing selected); otherwise, when something is wanted and a
// recording is running, starts a gathering. The window is walked only when
// the text before the caret is wanted and `useScreenTerms` is on.
void beginContextCapture(std::shared_ptr<UtteranceHost> host, bool wantBefore, bool wantSelection,
                         bool useScreenTerms, const std::vector<std::string>& excluded,
                         ReadFinished finished = {});

// Reads the field (off the main queue), stores what still belongs to
// `request.startedAt`, then walks the window and stores its terms and the
// last 800 characters of its text, again only while still current. Holds
// the host until it ends.
void gatherContext(std::shared_ptr<UtteranceHost> host, GatherRequest request, ReadFinished finished = {});

// On the main queue, after the user typed into a pasted text: reads the
// field's whole text and stores it as the edited snapshot while the paste
// is the same. Reads nothing in an excluded application or when no paste is
// watched. Holds the host weakly.
void readFieldSnapshot(std::weak_ptr<UtteranceHost> host, const std::vector<std::string>& excluded,
                       ReadFinished finished = {});

// On the main queue, right after `pasted` was pasted: 0.3 s later reads the
// text around it in the field (once more 0.7 s later when it is not found)
// and stores it, or none, while the paste is the same. Reads nothing in an
// excluded application.
void captureInsertionAround(std::shared_ptr<UtteranceHost> host, std::string pasted,
                            const std::vector<std::string>& excluded, ReadFinished finished = {});

// The last `count` characters of `text` (all of it when shorter).
std::string lastCharacters(const std::string& text, std::size_t count);

}  // namespace DictationContext

}  // namespace sayloom
