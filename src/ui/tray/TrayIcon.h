#pragma once
// The tray icon (StatusNotifierItem or XEmbed, whichever the desktop offers)
// and its menu. The menu is drawn from plain entries that the owner builds
// afresh each time it opens (and when the owner says its state changed);
// choosing an entry runs its trigger on the UI thread.
#include <QObject>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QIcon;
class QMenu;
class QSystemTrayIcon;

namespace sayloom {

struct TrayMenuEntry {
  bool separator = false;
  std::string text;    // "title" or "title\thint"
  std::string symbol;  // picture name; empty for none
  bool enabled = true;
  bool checkable = false;
  bool checked = false;
  std::string key;  // a key such as "q" or ","
  std::vector<TrayMenuEntry> submenu;
  std::function<void()> trigger;
};

enum class TrayTint { none, red, yellow, green };

class TrayIcon : public QObject {
  Q_OBJECT

 public:
  using Builder = std::function<std::vector<TrayMenuEntry>()>;

  explicit TrayIcon(Builder builder);
  ~TrayIcon() override;

  static bool isSystemTrayAvailable();
  // Shows the picture for `symbol` in `tint` (none: the panel's text colour).
  void setIcon(const std::string& symbol, TrayTint tint, const std::string& description);
  // Replaces the menu's entries with freshly built ones; the menu stays the same object.
  void rebuildMenu();
  // The same, except while the menu is open: what it shows stays until the next opening.
  void rebuildMenuUnlessOpen();

  QMenu* menu() const;
  QSystemTrayIcon* trayIcon() const;
  const std::string& symbol() const { return symbol_; }
  TrayTint tint() const { return tint_; }

  // Fills `menu` with `entries` (used by the tray and by screenshots).
  static void populate(QMenu& menu, const std::vector<TrayMenuEntry>& entries);
  // The picture of a symbol, drawn at `size` pixels in `tint`.
  static QIcon symbolIcon(const std::string& symbol, TrayTint tint, int size = 64);

 private:
  Builder builder_;
  std::unique_ptr<QMenu> menu_;
  QSystemTrayIcon* tray_ = nullptr;
  std::string symbol_;
  TrayTint tint_ = TrayTint::none;
};

}  // namespace sayloom
