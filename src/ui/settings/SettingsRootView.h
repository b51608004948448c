#pragma once
// The whole content of the settings window: a sidebar of the eight pages and
// a detail area showing the chosen page over the glass backdrop. The sidebar
// and SettingsNavigation follow each other; each page's view is made when the
// page is shown and thrown away (with what was typed into it) when another is
// chosen; a change of the interface language rebuilds everything at once,
// keeping the page.
#include <QWidget>

#include <optional>

#include "platform/dispatch/NotificationCenter.h"
#include "platform/dispatch/Observable.h"
#include "settings/SettingsPage.h"

class QLabel;
class QListWidget;
class QSplitter;

namespace sayloom {

class AppSettings;
class Defaults;
class GlassBackdrop;

class SettingsRootView : public QWidget {
  Q_OBJECT

 public:
  SettingsRootView(AppSettings& settings, Defaults& defaults, QWidget* parent = nullptr);
  ~SettingsRootView() override;

  QListWidget* sidebar() const { return sidebar_; }
  GlassBackdrop* backdrop() const { return backdrop_; }
  QLabel* detailTitle() const { return detailTitle_; }
  // The view of the page shown now.
  QWidget* pageView() const { return pageView_; }
  SettingsPage shownPage() const { return shown_; }
  // How many times the content was built (once, then once per language change).
  int builds() const { return builds_; }

  static QColor badgeColour(BadgeColour colour, const QPalette& palette);
  static QPixmap badgePixmap(SettingsPage page, const QPalette& palette);

 private:
  void build();
  void follow(std::optional<SettingsPage> page);
  void show(SettingsPage page);
  QWidget* makePage(SettingsPage page);

  AppSettings& settings_;
  Defaults& defaults_;
  QSplitter* split_ = nullptr;
  QListWidget* sidebar_ = nullptr;
  GlassBackdrop* backdrop_ = nullptr;
  QLabel* detailTitle_ = nullptr;
  QWidget* pageView_ = nullptr;
  SettingsPage shown_ = SettingsPage::general;
  int builds_ = 0;
  Observable<std::optional<SettingsPage>>::Subscription navigation_;
  NotificationCenter::Observer language_;
};

}  // namespace sayloom
