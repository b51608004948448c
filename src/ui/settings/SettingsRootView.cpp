/*
 * Builds and rebuilds the settings window's content, keeping the sidebar, the shown page and
 * SettingsNavigation's shared page in step. Navigation changes arrive through follow(), which
 * marks the sidebar row with its signals blocked and then shows the page. A selection made in the
 * sidebar writes the page to SettingsNavigation and shows it. show() makes a new page view only
 * for a page other than the current one. build() discards the whole splitter and starts over,
 * keeping shown_.
 */
#include "ui/settings/SettingsRootView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QSignalBlocker>
#include <QSplitter>
#include <QVBoxLayout>

#include "core/AppSettings.h"
#include "platform/store/Defaults.h"
#include "settings/PageContent.h"
#include "settings/SettingsNavigation.h"
#include "ui/settings/GlassBackdrop.h"
#include "ui/settings/PageViews.h"
#include "ui/settings/Symbol.h"

namespace sayloom {
namespace {

using namespace settingsstyle;

// Each sidebar item stores its page's enum value under this role.
constexpr int kPageRole = Qt::UserRole + 1;

QString q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

SettingsRootView::SettingsRootView(AppSettings& settings, Defaults& defaults, QWidget* parent)
    : QWidget(parent), settings_(settings), defaults_(defaults) {
  setMinimumSize(760, 520);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // Set before build() so that build has a page to fall back on if follow leaves no page view.
  shown_ = SettingsNavigation::shown(SettingsNavigation::shared().page.get());
  build();
  QPointer<SettingsRootView> self(this);
  // Both callbacks check the QPointer; the destructor also drops both registrations before the
  // members go.
  navigation_ = SettingsNavigation::shared().page.subscribe([self](const std::optional<SettingsPage>& page) {
    if (self) self->follow(page);
  });
  language_ = defaults_.observe("interfaceLanguage", [self] {
    if (self) self->build();
  });
}

SettingsRootView::~SettingsRootView() {
  navigation_.reset();
  language_.remove();
}

QColor SettingsRootView::badgeColour(BadgeColour colour, const QPalette& palette) {
  switch (colour) {
    case BadgeColour::grey: return QColor(142, 142, 147);
    case BadgeColour::blue: return QColor(0, 122, 255);
    case BadgeColour::purple: return QColor(175, 82, 222);
    case BadgeColour::orange: return QColor(255, 149, 0);
    case BadgeColour::green: return QColor(52, 199, 89);
    case BadgeColour::indigo: return QColor(88, 86, 214);
    case BadgeColour::darkGrey: return QColor::fromRgbF(0.25f, 0.25f, 0.25f);
    case BadgeColour::secondaryLabel: return secondary(palette);
  }
  // Reached only for a value outside the listed enumerators.
  return QColor(142, 142, 147);
}

QPixmap SettingsRootView::badgePixmap(SettingsPage page, const QPalette& palette) {
  const int side = 22;
  QPixmap out(side, side);
  out.fill(Qt::transparent);
  QPainter p(&out);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath square;
  square.addRoundedRect(QRectF(0, 0, side, side), 6, 6);
  auto b = badge(page);
  p.fillPath(square, badgeColour(b.colour, palette));
  // A 14-pixel symbol drawn at 4,4 sits centred in the 22-pixel square: 4 + 14 + 4 = 22.
  p.drawPixmap(4, 4, Symbol::pixmap(b.symbol, 14, Qt::white));
  return out;
}

void SettingsRootView::build() {
  ++builds_;
  if (split_) {
    split_->hide();
    split_->deleteLater();  // the click that changed the language may still be on its stack
  }
  split_ = new QSplitter(Qt::Horizontal, this);
  split_->setChildrenCollapsible(false);
  layout()->addWidget(split_);

  sidebar_ = new QListWidget;
  sidebar_->setMinimumWidth(200);
  sidebar_->setIconSize(QSize(22, 22));
  sidebar_->setSpacing(2);
  sidebar_->setSelectionMode(QAbstractItemView::SingleSelection);
  // Rows are added in allCases order, while follow() finds a page's row by its enum value, so that
  // order must match the values.
  for (SettingsPage page : allCases<SettingsPage>()) {
    auto* item = new QListWidgetItem(QIcon(badgePixmap(page, palette())), q(title(page)));
    item->setData(kPageRole, static_cast<int>(page));
    sidebar_->addItem(item);
  }
  split_->addWidget(sidebar_);

  backdrop_ = new GlassBackdrop;
  auto* detail = new QVBoxLayout(backdrop_);
  detail->setContentsMargins(0, 12, 0, 0);
  detail->setSpacing(0);
  detailTitle_ = new QLabel;
  detailTitle_->setFont(settingsstyle::font(TextStyle::title));
  detailTitle_->setContentsMargins(24, 0, 24, 0);
  detail->addWidget(detailTitle_);
  split_->addWidget(backdrop_);
  split_->setStretchFactor(1, 1);
  // The sidebar starts at 220 pixels and the detail area gets the rest, but no less than 540. At
  // the minimum width of 760 both rules give 540.
  split_->setSizes({220, std::max(width() - 220, 540)});

  QObject::connect(sidebar_, &QListWidget::itemSelectionChanged, this, [this] {
    auto selected = sidebar_->selectedItems();
    std::optional<SettingsPage> page;
    if (!selected.isEmpty()) page = static_cast<SettingsPage>(selected.front()->data(kPageRole).toInt());
    SettingsNavigation::shared().page.set(page);
    show(SettingsNavigation::shown(page));
  });

  // Cleared so that show() builds a fresh view even for the same page, since the old view went
  // with the old splitter.
  pageView_ = nullptr;
  follow(SettingsNavigation::shared().page.get());
  if (!pageView_) show(shown_);
}

void SettingsRootView::follow(std::optional<SettingsPage> page) {
  {
    // Blocking the sidebar's signals keeps this selection from running the selection handler,
    // which would write the page back to SettingsNavigation.
    QSignalBlocker quiet(sidebar_);
    sidebar_->clearSelection();
    if (page) {
      QListWidgetItem* item = sidebar_->item(static_cast<int>(*page));
      item->setSelected(true);
      sidebar_->setCurrentItem(item, QItemSelectionModel::NoUpdate);
    }
  }
  sidebar_->viewport()->update();
  show(SettingsNavigation::shown(page));
}

void SettingsRootView::show(SettingsPage page) {
  // Choosing the page already shown keeps its view, and with it whatever was typed into it.
  if (pageView_ && page == shown_) return;
  if (pageView_) {
    pageView_->hide();
    pageView_->deleteLater();
  }
  shown_ = page;
  detailTitle_->setText(q(title(page)));
  pageView_ = makePage(page);
  // The view draws no background of its own, so the glass backdrop shows through.
  pageView_->setAutoFillBackground(false);
  static_cast<QVBoxLayout*>(backdrop_->layout())->addWidget(pageView_, 1);
}

QWidget* SettingsRootView::makePage(SettingsPage page) {
  return makeSettingsPage(page, PageViewContext{settings_, defaults_});
}

}  // namespace sayloom
