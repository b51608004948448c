/*
 * Menu and hotkey commands of the shell. perform() maps each MenuAction to one command. Commands
 * that need data read it from the item's object variant and do nothing when it holds another type.
 * Starting a dictation or a meeting, or picking a preset service, first asks consent for the AI
 * endpoints the current settings use. Slow or delayed work goes to the global queue, or to a
 * delayed main-queue task holding a weak handle to the delegate.
 */
#include <memory>
#include <utility>

#include "app/AppDelegate.h"
#include "core/AIConsentPrompter.h"
#include "core/AIConsentRequests.h"
#include "core/AIConsentWindow.h"
#include "core/AppSettings.h"
#include "core/ServicePreset.h"
#include "core/TextPicker.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/GlobalQueue.h"
#include "platform/store/Defaults.h"

namespace sayloom {

// MenuAction::none does nothing, and terminate runs only when that service is provided.
void AppDelegate::perform(const MenuItem& item) {
  switch (item.action) {
    case MenuAction::none: break;
    case MenuAction::toggleRecording: toggleRecording(HotkeyMode::dictate); break;
    case MenuAction::startMode: startMode(item); break;
    case MenuAction::pasteLast: pasteLast(); break;
    case MenuAction::toggleMeeting: toggleMeeting(); break;
    case MenuAction::showMeetingNotes: showMeetingNotes(); break;
    case MenuAction::retranscribe: retranscribe(item); break;
    case MenuAction::deleteRecordings: deleteRecordings(); break;
    case MenuAction::selectService: selectService(item); break;
    case MenuAction::openSpeechSettings: openSpeechSettings(); break;
    case MenuAction::selectLanguage: selectLanguage(item); break;
    case MenuAction::openSessions: openSessions(); break;
    case MenuAction::openSettings: openSettings(); break;
    case MenuAction::terminate:
      if (services_.terminate) services_.terminate();
      break;
  }
}

void AppDelegate::askConsentForCurrentEndpoints() {
  auto requests = AIConsent::requestsToAsk(AIConsent::consentEndpoints(AppSettings::shared()));
  AIConsentPrompter::shared().ask(requests);
}

void AppDelegate::toggleRecording(HotkeyMode mode) {
  auto session = services_.session;
  // A press while recording stops; any other state goes on to the consent path.
  if (session && session->state() == DictationControl::State::recording) {
    session->stop();
    updateStatusIcon();
    return;
  }
  // Idle, or refining: then the controller's start does nothing by itself.
  auto& window = AIConsentWindow::shared();
  window.rememberFrontApplication();
  // If the continuation runs after ask() has stored true, it waits for refocus through
  // startAfterRefocus. If it runs inside ask(), the cell is still false, so the remembered app is
  // cleared and the session starts at once.
  auto asked = std::make_shared<bool>(false);
  auto requests = AIConsent::requestsToAsk(AIConsent::consentEndpoints(AppSettings::shared()));
  // With nothing to ask the prompter runs the continuation inside ask(), so
  // the cell still reads false there.
  *asked = AIConsentPrompter::shared().ask(requests, [asked, session, mode] {
    auto& consent = AIConsentWindow::shared();
    if (*asked) {
      consent.startAfterRefocus(mode);
    } else {
      consent.clearReturnTo();
      if (session) session->start(mode);
    }
  });
  updateStatusIcon();
}

void AppDelegate::startMode(const MenuItem& item) {
  // Items without a HotkeyMode object are ignored.
  if (const auto* mode = std::get_if<HotkeyMode>(&item.object)) toggleRecording(*mode);
}

void AppDelegate::selectService(const MenuItem& item) {
  auto& settings = AppSettings::shared();
  const auto* id = std::get_if<std::string>(&item.object);
  // An id that matches no preset falls to the on-device branch below. This includes the on-device
  // menu entry, which carries no object.
  const ServicePreset* preset = nullptr;
  if (id != nullptr) {
    for (const auto& known : ServicePreset::all()) {
      if (known.id == *id) {
        preset = &known;
        break;
      }
    }
  }
  if (preset != nullptr) {
    // A preset changes the endpoints, so consent is asked for the new ones.
    settings.apply(*preset);
    askConsentForCurrentEndpoints();
  } else {
    settings.setSttEngineType(STTEngineType::apple);
    settings.save();
  }
  // Re-checked because switching to the on-device engine makes the speech permission matter.
  requestPermissions();
}

void AppDelegate::openSpeechSettings() {
  if (services_.showSettings) services_.showSettings(std::string("speech"));
}

void AppDelegate::openSettings() {
  if (services_.showSettings) services_.showSettings(std::nullopt);
}

void AppDelegate::openSessions() {
  if (services_.showSessions) services_.showSessions();
}

void AppDelegate::selectLanguage(const MenuItem& item) {
  const auto* code = std::get_if<std::string>(&item.object);
  // Items without a string code are ignored; a chosen language is saved at once.
  if (code == nullptr) return;
  AppSettings::shared().setSelectedLanguage(*code);
  AppSettings::shared().save();
}

void AppDelegate::retranscribe(const MenuItem& item) {
  const auto* kept = std::get_if<RecordingArchive::Item>(&item.object);
  if (kept != nullptr && services_.session) services_.session->retranscribe(*kept);
}

void AppDelegate::deleteRecordings() {
  // At once and without confirmation, as the menu item says.
  if (services_.deleteAllRecordings) services_.deleteAllRecordings();
}

void AppDelegate::pasteLast() {
  std::weak_ptr<AppDelegate*> weak = self_;
  // Deferred by kPasteLastDelay (200 ms) and resolved through the weak handle. The paste-last
  // hotkey calls pasteLastOutput directly, with no delay.
  MainQueue::shared().asyncAfter(kPasteLastDelay, [weak] {
    auto strong = weak.lock();
    if (strong && *strong != nullptr) (*strong)->pasteLastOutput();
  });
}

void AppDelegate::pasteLastOutput() {
  auto session = services_.session;
  // Does nothing while recording or refining. With no earlier output, a 1.2 s toast says so
  // instead.
  if (!session || session->state() != DictationControl::State::idle) return;
  auto last = session->lastOutput();
  if (!last) {
    session->showToast("Nothing to paste yet", kToastSeconds);
    return;
  }
  session->cancelPendingSend();
  session->pasteAgain(*last);
}

void AppDelegate::toggleMeeting() {
  auto meetings = services_.meetings;
  if (!meetings) return;
  // Any phase other than idle, including writing the notes, is treated as a stop request.
  if (meetings->phase().kind != MeetingControl::Phase::Kind::idle) {
    meetings->stop();
    return;
  }
  auto& defaults = Defaults::standard();
  // The notice shows until its box is ticked. With no presenter the answer is button 1 (Cancel),
  // so the meeting does not start.
  if (!defaults.getBool(kMeetingNoticeHiddenKey).value_or(false)) {
    Alert notice;
    notice.message = L("Recording other people? Let them know and get their consent first.", "录到别人？请先告诉对方并征得同意。");
    notice.buttons = {L("Start Recording", "开始录音"), L("Cancel", "取消")};
    notice.suppressionText = L("Don't show again", "不再提示");
    AlertAnswer answer = services_.alerts ? services_.alerts->run(notice) : AlertAnswer{1, false};
    // The suppression is saved even when the user then cancels.
    if (answer.suppressed) defaults.setBool(kMeetingNoticeHiddenKey, true);
    if (answer.button != 0) return;
  }
  askConsentForCurrentEndpoints();
  // start() returns a message only on failure, and that message is shown in a warning alert.
  if (auto problem = meetings->start()) {
    Alert failure;
    failure.style = Alert::Style::warning;
    failure.message = L("Could not start the meeting", "会议没能开始录音");
    failure.informativeText = *problem;
    if (services_.alerts) services_.alerts->run(failure);
  }
}

void AppDelegate::showMeetingNotes() {
  auto folder = services_.meetingsFolder;
  auto open = services_.openFolder;
  if (!folder) return;
  // The folder may be made on first use: resolve it off the main thread.
  GlobalQueue::shared().async([folder, open] {
    auto path = folder();
    // The path returns to the main queue before open runs. Without an opener nothing happens.
    MainQueue::shared().async([open, path] {
      if (open) open(path);
    });
  });
}

}  // namespace sayloom
