#pragma once
// What the "Your AI (MCP)" page shows and does, without the widgets: the two
// switches, the command that registers the local server with an AI client
// (loaded only while the server is on, so an off page never touches the
// keyring), copying it, and replacing the access key.
//
// The key is shown masked ("sl_••••••••" and its last four digits) until
// the user asks to see it; New Key, switching the server off and a new page
// end the reveal. Copy puts the whole command on the clipboard, marked as
// concealed for clipboard managers. Main thread.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/AppSettings.h"
#include "settings/PageContent.h"

namespace sayloom {

class MCPServer;
class Pasteboard;

class AIAccessSectionModel {
 public:
  // The clipboard target KDE's and other clipboard managers read: "secret"
  // keeps the contents out of their history.
  static constexpr const char* passwordManagerHintType = "x-kde-passwordManagerHint";

  explicit AIAccessSectionModel(AppSettings& settings);
  AIAccessSectionModel(AppSettings& settings, MCPServer& server, std::shared_ptr<Pasteboard> pasteboard);
  AIAccessSectionModel(const AIAccessSectionModel&) = delete;
  AIAccessSectionModel& operator=(const AIAccessSectionModel&) = delete;

  static GroupLabel groupLabel();
  static std::string enableTitle();
  static std::string description();
  static std::string allowControlTitle();
  static std::string commandHeading();
  static std::string unreadableText();
  static std::string storeFailedText();
  static std::string copyTitle(bool copied);
  static std::string revealTitle(bool revealed);
  static std::string newKeyTitle();
  static std::string newKeyHelp();

  bool enabled() const;
  bool allowControl() const;
  void setEnabled(bool on);
  void setAllowControl(bool on);

  // The command last obtained; nullopt before loading or when the key
  // cannot be read.
  const std::optional<std::string>& command() const { return command_; }
  bool loaded() const { return loaded_; }
  bool copied() const { return copied_; }
  bool revealed() const { return revealed_; }
  // The last New Key could not be stored: the old key stays in force.
  bool storeFailed() const { return storeFailed_; }
  // A command is loaded but the key cannot be read (the red text).
  bool showsUnreadable() const { return loaded_ && !command_; }
  bool canCopy() const { return command_.has_value(); }

  // The command as shown: the key masked unless revealed; empty without one.
  std::string shownCommand() const;
  // `command` with the bearer key masked.
  static std::string masked(const std::string& command);

  // The page came on screen / went away: the command loads on appearing and
  // on each off-to-on change while shown.
  void appeared();
  void disappeared() { shown_ = false; }
  void copy();
  // Stores a fresh key and, only once it is stored, makes the server accept
  // it alone; false (the old key kept) when the keyring refused it.
  bool newKey();
  void setRevealed(bool revealed);

  // Called after anything shown changed (a setting or the state above).
  std::function<void()> onChange;

 private:
  void load();
  void settingsChanged(bool enabled);
  void changed();

  AppSettings& settings_;
  MCPServer& server_;
  std::shared_ptr<Pasteboard> pasteboard_;
  std::optional<std::string> command_;
  bool loaded_ = false;
  bool copied_ = false;
  bool revealed_ = false;
  bool storeFailed_ = false;
  bool shown_ = false;
  bool lastEnabled_ = false;
  Observable<std::shared_ptr<const AppSettings::Values>>::Subscription settingsChanges_;
};

}  // namespace sayloom
