/*
 * Builds the permissions card and keeps its rows in step with the model: each change the model
 * reports through onChange throws the row widgets away and makes new ones from model_.rows().
 * Visibility drives the model: each show calls appeared(), and each hide and the destructor call
 * disappeared(). While the section is shown, an event filter on its top-level window passes each
 * activation of that window to windowActivated(). The filter moves to the new window when the
 * section turns up in a different one.
 */
#include "ui/settings/PermissionsSection.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/settings/GlassGroupBox.h"
#include "ui/settings/Symbol.h"

namespace sayloom {
namespace {

using Status = PermissionsManager::Status;
using namespace settingsstyle;

// Each row is the name at a fixed 160 pixels, so the status texts of all rows start in one column,
// then an optional symbol, the status and, if the row offers it, an open-settings button. The
// status text and the symbol share one colour. Granted and denied each get a fixed colour; any
// other status gets the palette's secondary colour.
QWidget* makeRow(const PermissionsSectionModel::Row& row, const PermissionsSectionModel& model, const QPalette& palette) {
  auto* widget = new QWidget;
  widget->setObjectName(QStringLiteral("permissionRow"));
  auto* line = new QHBoxLayout(widget);
  line->setContentsMargins(0, 0, 0, 0);
  auto* name = new QLabel(QString::fromStdString(row.label));
  name->setObjectName(QStringLiteral("permissionName"));
  name->setFont(settingsstyle::font(TextStyle::body));
  name->setFixedWidth(160);
  line->addWidget(name);
  auto* status = new QLabel(QString::fromStdString(row.statusText));
  status->setObjectName(QStringLiteral("permissionStatus"));
  status->setFont(settingsstyle::font(TextStyle::caption));
  QColor colour = row.status == Status::granted  ? QColor(40, 167, 69)
                  : row.status == Status::denied ? QColor(220, 53, 69)
                                                 : secondary(palette);
  QPalette tinted = status->palette();
  tinted.setColor(QPalette::WindowText, colour);
  status->setPalette(tinted);
  if (!row.symbol.empty()) {
    auto* icon = new QLabel;
    icon->setPixmap(Symbol::pixmap(row.symbol, 12, colour));
    line->addWidget(icon);
  }
  line->addWidget(status);
  if (row.offersSettings) {
    auto* open = new QPushButton(QString::fromStdString(PermissionsSectionModel::openSettingsTitle()));
    open->setObjectName(QStringLiteral("openSystemSettings"));
    open->setFlat(true);
    open->setFont(settingsstyle::font(TextStyle::caption));
    QPalette accent = open->palette();
    accent.setColor(QPalette::ButtonText, palette.color(QPalette::Highlight));
    open->setPalette(accent);
    open->setCursor(Qt::PointingHandCursor);
    // The pane is copied into the lambda because only its value is needed after makeRow returns.
    auto pane = row.pane;
    QObject::connect(open, &QPushButton::clicked, open, [&model, pane] { model.openSettings(pane); });
    line->addWidget(open);
  }
  line->addStretch(1);
  return widget;
}

}  // namespace

PermissionsSection::PermissionsSection(PlatformCapabilities capabilities, QWidget* parent)
    : QWidget(parent), model_(capabilities) {
  auto* box = GlassGroupBox::fill(this, GroupLabel{PermissionsSectionModel::title(), PermissionsSectionModel::symbol()});
  auto* inner = new QWidget;
  rows_ = new QVBoxLayout(inner);
  rows_->setContentsMargins(8, 8, 8, 8);
  rows_->setSpacing(8);
  box->content()->addWidget(inner);
  model_.onChange = [this] { rebuildRows(); };
  rebuildRows();
}

PermissionsSection::~PermissionsSection() {
  // Cleared first, so nothing the model reports from here on, including during disappeared(),
  // calls rebuildRows on a widget being destroyed.
  model_.onChange = nullptr;
  model_.disappeared();
  if (watchedWindow_) watchedWindow_->removeEventFilter(this);
}

QList<QWidget*> PermissionsSection::rowWidgets() const {
  QList<QWidget*> out;
  for (int i = 0; i < rows_->count(); ++i) {
    if (QWidget* w = rows_->itemAt(i)->widget()) out.push_back(w);
  }
  return out;
}

void PermissionsSection::rebuildRows() {
  // Empties the layout from the front. Widgets go through deleteLater, so a row whose button
  // handler is still on the stack is not deleted under it.
  while (QLayoutItem* item = rows_->takeAt(0)) {
    if (QWidget* w = item->widget()) w->deleteLater();
    delete item;
  }
  for (const auto& row : model_.rows()) rows_->addWidget(makeRow(row, model_, palette()));
}

void PermissionsSection::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  QWidget* top = window();
  // The filter is only moved when the top-level window has changed. appeared() is still called on
  // every show.
  if (top != watchedWindow_) {
    if (watchedWindow_) watchedWindow_->removeEventFilter(this);
    watchedWindow_ = top;
    watchedWindow_->installEventFilter(this);
  }
  model_.appeared();
}

void PermissionsSection::hideEvent(QHideEvent* event) {
  model_.disappeared();
  QWidget::hideEvent(event);
}

bool PermissionsSection::eventFilter(QObject* watched, QEvent* event) {
  if (watched == watchedWindow_ && event->type() == QEvent::WindowActivate) model_.windowActivated();
  // Dropping the pointer on Destroy keeps the destructor and later shows from touching that window
  // again.
  if (watched == watchedWindow_ && event->type() == QEvent::Destroy) watchedWindow_ = nullptr;
  // Returns false so no event is swallowed: the window still gets activation and destruction as
  // usual.
  return false;
}

}  // namespace sayloom
