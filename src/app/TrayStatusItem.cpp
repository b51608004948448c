/*
 * Draws the delegate's menu model on the desktop tray. TrayIcon is given a builder that calls
 * buildMenu() and converts each item into a TrayMenuEntry, recursing into submenus.
 */
#include "app/TrayStatusItem.h"

#include "app/AppDelegate.h"
#include "ui/tray/TrayIcon.h"

namespace sayloom {
namespace {

// Tint none, and any value not listed, draws with no tint.
TrayTint tintOf(StatusIcon::Tint tint) {
  switch (tint) {
    case StatusIcon::Tint::red: return TrayTint::red;
    case StatusIcon::Tint::yellow: return TrayTint::yellow;
    case StatusIcon::Tint::green: return TrayTint::green;
    case StatusIcon::Tint::none: break;
  }
  return TrayTint::none;
}

// These entries are drawn checkable even while unchecked, so a group of choices shows its marks
// consistently.
bool markable(MenuAction action) {
  return action == MenuAction::selectService || action == MenuAction::selectLanguage ||
         action == MenuAction::openSpeechSettings;
}

}  // namespace

// The builder holds the delegate by reference, so the delegate must outlive the tray.
TrayStatusItem::TrayStatusItem(AppDelegate& delegate)
    : tray_(std::make_unique<TrayIcon>([&delegate] { return entries(delegate.buildMenu(), &delegate); })) {}

TrayStatusItem::~TrayStatusItem() = default;

void TrayStatusItem::setIcon(const StatusIcon& icon) {
  tray_->setIcon(icon.symbol, tintOf(icon.tint), icon.description);
}

void TrayStatusItem::menuNeedsUpdate() { tray_->rebuildMenuUnlessOpen(); }

std::vector<TrayMenuEntry> TrayStatusItem::entries(const std::vector<MenuItem>& items, AppDelegate* delegate) {
  std::vector<TrayMenuEntry> drawn;
  drawn.reserve(items.size());
  for (const auto& item : items) {
    TrayMenuEntry entry;
    entry.separator = item.separator;
    entry.text = item.displayTitle();
    entry.symbol = item.symbol;
    entry.enabled = item.enabled;
    entry.checkable = item.checked || markable(item.action);
    entry.checked = item.checked;
    entry.key = item.key;
    entry.submenu = entries(item.submenu, delegate);
    // Each trigger copies its item and holds the delegate pointer; with a null delegate, or an
    // item whose action is none, the entry has no trigger.
    if (delegate != nullptr && item.action != MenuAction::none) {
      entry.trigger = [delegate, item] { delegate->perform(item); };
    }
    drawn.push_back(std::move(entry));
  }
  return drawn;
}

}  // namespace sayloom
