/*
 * Backs the AI access page: the two MCP switches are read and written through AppSettings, the
 * setup command comes from the MCP server, its bearer key is masked for display, and the command
 * can be copied or its key replaced. The constructor subscribes to settings, and each change lands
 * in settingsChanged. That method reloads the command only on an off-to-on change while the page
 * is shown, and shown_ is set by appeared(). The view learns of state changes through changed(),
 * which calls onChange when one is set.
 */
#include "settings/AIAccessSectionModel.h"

#include "core/TextPicker.h"
#include "mcp/MCPServer.h"
#include "platform/desktop/Pasteboard.h"

namespace sayloom {
namespace {

constexpr std::string_view kBearer = "Bearer ";
constexpr std::string_view kKeyPrefix = "sl_";
constexpr std::string_view kDots = "••••••••";
constexpr std::size_t kShownDigits = 4;

}  // namespace

AIAccessSectionModel::AIAccessSectionModel(AppSettings& settings)
    : AIAccessSectionModel(settings, MCPServer::shared(), Pasteboard::shared()) {}

AIAccessSectionModel::AIAccessSectionModel(AppSettings& settings, MCPServer& server,
                                           std::shared_ptr<Pasteboard> pasteboard)
    : settings_(settings), server_(server), pasteboard_(std::move(pasteboard)), lastEnabled_(settings.mcpEnabled()) {
  // Every settings change, not only the MCP ones, reaches settingsChanged. That method reports a
  // change each time, so the view refreshes on any setting.
  settingsChanges_ = settings_.subscribe([this](const AppSettings::Snapshot& now) { settingsChanged(now->mcpEnabled); });
}

GroupLabel AIAccessSectionModel::groupLabel() {
  return {L("Your AI (MCP)", "接入你的 AI"), "point.3.connected.trianglepath.dotted"};
}

std::string AIAccessSectionModel::enableTitle() {
  return L("Let my AI use Sayloom (local MCP server)", "让我的 AI 用上Sayloom（本机 MCP 服务）");
}

std::string AIAccessSectionModel::description() {
  return L("Your AI apps (Claude Code, Claude Desktop, …) can read your dictation history — and follow what you "
           "dictate as you go — and transcribe audio. Only this computer can connect, with the key below.",
           "你的 AI（Claude Code、Claude Desktop……）可以读你的听写记录、随时跟上你正在说的，也能转写音频。"
           "只有这台电脑能连，凭下面的密钥。");
}

std::string AIAccessSectionModel::allowControlTitle() {
  return L("Allow AI to record and type (start a dictation, type into apps, edit vocabulary)",
           "允许 AI 录音和打字（开始听写、往 App 里写字、改词库）");
}

std::string AIAccessSectionModel::commandHeading() { return L("Add to Claude Code:", "加到 Claude Code："); }

std::string AIAccessSectionModel::unreadableText() {
  return L("Can't read the key from the keyring. New Key makes a fresh one — AI clients set up with the old key "
           "then need the new command.",
           "密钥环里读不到密钥。点「换新密钥」生成一个；用旧密钥接上的 AI 要换新命令。");
}

std::string AIAccessSectionModel::storeFailedText() {
  return L("Couldn't save a new key in the keyring, so the old key still works. Try New Key again.",
           "新密钥没能存进密钥环，旧密钥仍然有效。请再点一次「换新密钥」。");
}

std::string AIAccessSectionModel::copyTitle(bool copied) {
  return copied ? L("Copied", "已复制") : L("Copy Command", "复制命令");
}

std::string AIAccessSectionModel::revealTitle(bool revealed) { return revealed ? L("Hide", "隐藏") : L("Show", "显示"); }

std::string AIAccessSectionModel::newKeyTitle() { return L("New Key", "换新密钥"); }

std::string AIAccessSectionModel::newKeyHelp() {
  return L("Disconnects every AI client set up with the old key", "用旧密钥接上的 AI 都会断开");
}

bool AIAccessSectionModel::enabled() const { return settings_.mcpEnabled(); }

bool AIAccessSectionModel::allowControl() const { return settings_.mcpAllowControl(); }

void AIAccessSectionModel::setEnabled(bool on) { settings_.setMcpEnabled(on); }

void AIAccessSectionModel::setAllowControl(bool on) { settings_.setMcpAllowControl(on); }

std::string AIAccessSectionModel::masked(const std::string& command) {
  // The last "Bearer " in the command is taken. For `Bearer sl_abcdefgh1234"`, start is just past
  // the space and end is the next quote, giving the key "sl_abcdefgh1234".
  auto at = command.rfind(kBearer);
  // With no bearer key there is nothing to hide, and the command is returned as it is.
  if (at == std::string::npos) return command;
  std::size_t start = at + kBearer.size();
  std::size_t end = command.find('"', start);
  // Without a closing quote the key runs to the end of the command.
  if (end == std::string::npos) end = command.size();
  std::string_view key(command.data() + start, end - start);
  std::string shown;
  // Only the "sl_" prefix is kept visible. In the example above, the remaining "abcdefgh1234" has
  // 12 characters, more than 8, so it shows "sl_••••••••1234". A key "sl_abc" shows "sl_••••••••".
  if (key.starts_with(kKeyPrefix)) {
    shown = kKeyPrefix;
    key.remove_prefix(kKeyPrefix.size());
  }
  shown += kDots;
  // A key too short to spare four characters shows none of them.
  if (key.size() > 2 * kShownDigits) shown += key.substr(key.size() - kShownDigits);
  // The text before and after the key is kept as it was, so only the key's span is replaced.
  return command.substr(0, start) + shown + command.substr(end);
}

std::string AIAccessSectionModel::shownCommand() const {
  if (!command_) return {};
  return revealed_ ? *command_ : masked(*command_);
}

// Each appearance refetches the command while the server is on, so the page picks up a key changed
// while it was away.
void AIAccessSectionModel::appeared() {
  shown_ = true;
  lastEnabled_ = settings_.mcpEnabled();
  if (lastEnabled_) load();
}

void AIAccessSectionModel::settingsChanged(bool enabled) {
  // turnedOn is true only on a false-to-true change. A repeated "on" notification does not reload.
  bool turnedOn = enabled && !lastEnabled_;
  lastEnabled_ = enabled;
  // Switching the server off hides a revealed key.
  if (!enabled) revealed_ = false;
  // While the page is hidden the load waits for appeared(), which reads the setting afresh.
  if (turnedOn && shown_) {
    load();  // also reports the change
    return;
  }
  changed();
}

void AIAccessSectionModel::load() {
  // setupCommand may give nullopt when the key can't be read. loaded_ still becomes true, which
  // makes showsUnreadable() true.
  command_ = server_.setupCommand();
  loaded_ = true;
  // A successful load clears an earlier store failure notice.
  storeFailed_ = false;
  changed();
}

void AIAccessSectionModel::copy() {
  if (!command_) return;
  // The old contents are cleared first, so the written item is all the clipboard holds.
  pasteboard_->clearContents();
  // One item with three representations: the command as plain text, an empty concealed marker, and
  // the KDE hint set to "secret".
  pasteboard_->writeItems({{{Pasteboard::plainTextType, *command_},
                            {Pasteboard::concealedType, ""},
                            {passwordManagerHintType, "secret"}}});
  // copied_ stays true until a successful newKey(), so the button keeps reading "Copied".
  copied_ = true;
  changed();
}

bool AIAccessSectionModel::newKey() {
  revealed_ = false;
  // On failure command_ and copied_ are left alone; the old command and key still work.
  if (!MCPServer::replaceAccessKey()) {
    storeFailed_ = true;
    changed();
    return false;
  }
  // A copied command holds the old key, so the "Copied" state is dropped before loading the new
  // command.
  copied_ = false;
  load();
  return true;
}

void AIAccessSectionModel::setRevealed(bool revealed) {
  // Revealing is refused while there is no command, so revealed_ can be true only with one.
  revealed_ = revealed && command_.has_value();
  changed();
}

void AIAccessSectionModel::changed() {
  if (onChange) onChange();
}

}  // namespace sayloom
