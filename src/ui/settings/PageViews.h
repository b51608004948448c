#pragma once
// Makes the widget of each view a settings page is made of. The root view
// lays them out: a page outside the shared scrolling column shows its one
// view as it is; in the column, a view with a group sits in that group's
// card, one without stands on its own.
#include <QWidget>

#include "settings/PageContent.h"

namespace sayloom {

class AppSettings;
class Defaults;

struct PageViewContext {
  AppSettings& settings;
  Defaults& defaults;
};

QWidget* makePageView(PageView view, const PageViewContext& context);

// The whole page: its views laid out as its content says.
QWidget* makeSettingsPage(SettingsPage page, const PageViewContext& context);

}  // namespace sayloom
