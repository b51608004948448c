#pragma once
// The delegate's status item on the desktop's tray: the icon follows
// AppDelegate::statusIcon(), and the menu is AppDelegate::buildMenu(), drawn
// afresh at each opening and after each state change.
#include <memory>
#include <vector>

#include "app/AppMenu.h"
#include "app/StatusItem.h"

namespace sayloom {

class AppDelegate;
class TrayIcon;
struct TrayMenuEntry;

class TrayStatusItem final : public StatusItem {
 public:
  explicit TrayStatusItem(AppDelegate& delegate);
  ~TrayStatusItem() override;

  bool hasButton() const override { return true; }
  void setIcon(const StatusIcon& icon) override;
  void menuNeedsUpdate() override;

  TrayIcon& tray() const { return *tray_; }

  // The menu model as the tray draws it; choosing an entry performs its item.
  static std::vector<TrayMenuEntry> entries(const std::vector<MenuItem>& items, AppDelegate* delegate);

 private:
  std::unique_ptr<TrayIcon> tray_;
};

}  // namespace sayloom
