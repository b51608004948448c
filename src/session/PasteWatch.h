#pragma once
// The watch over a field after a dictation was pasted into it: the user's
// first edit stops whatever the dictation still had pending, each keystroke
// schedules a fresh read of the field (0.4 s after the last of a burst), and
// Return compares the field with the pasted text. A plausible correction is
// learned into the vocabulary and written to the history as the new final
// text of the dictation's entry (replacing it). The watch lasts 600 s from
// the commit (or the first edit) and only while the same application is in
// front. Everything runs on the main queue.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dispatch/Clock.h"
#include "session/DictationContext.h"

namespace sayloom {

class SessionStore;
class VocabularyDB;

// Whether `edited` holds the trimmed `pasted` twice (case ignored); a pasted
// text shorter than 2 characters never counts as repeated.
bool isRepeated(std::string_view pasted, std::string_view edited);

class PasteWatch {
 public:
  static constexpr Duration editLearningWindow{600};
  // Keystrokes of a burst are read once, this long after the last.
  static constexpr Duration snapshotDelay{0.4};

  class Host : public UtteranceHost {
   public:
    // The user's first edit of the pasted text: cancel the finishing task and
    // a pending automatic send; a dictation still refining goes idle and its
    // panel fades.
    virtual void userEditBegan() = 0;
  };

  // `excludedApps` gives the applications never read (the settings' exclusion list).
  PasteWatch(std::weak_ptr<Host> host, VocabularyDB& vocabulary, SessionStore& history,
             std::function<std::vector<std::string>()> excludedApps);
  ~PasteWatch();
  PasteWatch(const PasteWatch&) = delete;
  PasteWatch& operator=(const PasteWatch&) = delete;

  // The user's first key or click after a paste.
  void userStartedEditing();
  bool isWatchingPaste();
  // A key after a paste: (re)schedules the read of the field.
  void scheduleFieldSnapshot();
  // Return after a paste: learns the edit, or says why not.
  void returnKeyPressed();
  // Drops a pending read of the field.
  void cancelSnapshot();

 private:
  void reset();

  std::weak_ptr<Host> host_;
  VocabularyDB& vocabulary_;
  SessionStore& history_;
  std::function<std::vector<std::string>()> excludedApps_;
  std::shared_ptr<Clock::Scheduled> snapshotWork_;
};

}  // namespace sayloom
