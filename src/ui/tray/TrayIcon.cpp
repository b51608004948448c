/*
 * Shows the application's tray icon and menu with QSystemTrayIcon and paints every picture itself.
 * drawSymbol paints a named symbol in a 64-unit box; symbolIcon scales that box to the requested
 * pixel size for the tray, and populate scales it to 32 pixels for menu entries. The QMenu is
 * created once and kept; rebuildMenu clears and refills it from the owner's builder whenever it is
 * about to show, on a left click, or when the owner asks. populate turns TrayMenuEntry values into
 * actions, nested submenus, shortcuts and triggers. setIcon stores the last symbol and tint so
 * callers can read them back.
 */
#include "ui/tray/TrayIcon.h"

#include <QAction>
#include <QApplication>
#include <QIcon>
#include <QKeySequence>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPixmap>
#include <QSystemTrayIcon>

#include <cmath>

#include "platform/dispatch/Log.h"

namespace sayloom {
namespace {

const Logger& log() {
  // A function-local static, so the logger is created on first use.
  static const Logger logger("Tray");
  return logger;
}

QColor colourOf(TrayTint tint) {
  // Every named tint returns a fixed colour. none, and any value outside the enumeration, falls
  // through to the application palette's text colour.
  switch (tint) {
    case TrayTint::red: return QColor(255, 59, 48);
    case TrayTint::yellow: return QColor(255, 204, 0);
    case TrayTint::green: return QColor(52, 199, 89);
    case TrayTint::none: break;
  }
  // The panel's text colour: the template look.
  return QApplication::palette().color(QPalette::WindowText);
}

// A microphone: capsule, cradle and stand, in a 64-unit box.
void drawMicrophone(QPainter& p, const QColor& colour, bool filled) {
  // The stroke width is in the 64-unit box and scales with the painter.
  QPen pen(colour, 5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(pen);
  // `filled` only affects the capsule; the brush is cleared again before the cradle so the arc is
  // not filled.
  p.setBrush(filled ? QBrush(colour) : Qt::NoBrush);
  p.drawRoundedRect(QRectF(22, 6, 20, 34), 10, 10);
  p.setBrush(Qt::NoBrush);
  // Qt angles are in sixteenths of a degree: starting at 180° and sweeping 180° draws the lower
  // half of the ellipse, the cradle under the capsule.
  p.drawArc(QRectF(14, 16, 36, 34), 180 * 16, 180 * 16);
  p.drawLine(QPointF(32, 50), QPointF(32, 58));
  p.drawLine(QPointF(22, 58), QPointF(42, 58));
}

// Draws five vertical bars centred on y = 32 with the painter's current pen, spaced 11 units times
// `scale`. At left 6 and scale 0.7 the bars stand at x = 6, 13.7, 21.4, 29.1 and 36.8, and the
// tallest is 32.2 units.
void drawWaveform(QPainter& p, double left, double scale) {
  const double heights[] = {14, 30, 46, 30, 14};
  for (int i = 0; i < 5; ++i) {
    double x = left + i * 11 * scale;
    double h = heights[i] * scale;
    p.drawLine(QPointF(x, 32 - h / 2), QPointF(x, 32 + h / 2));
  }
}

// Names must match exactly. Any name not listed, including "mic", falls to the microphone at the
// end, which is filled only for "mic.fill".
void drawSymbol(QPainter& p, const std::string& symbol, const QColor& colour) {
  p.setRenderHint(QPainter::Antialiasing);
  QPen line(colour, 5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(line);
  p.setBrush(Qt::NoBrush);
  if (symbol == "mic.slash.fill") {
    drawMicrophone(p, colour, true);
    // The slash is drawn after the microphone, with a wider pen, so it crosses over it.
    p.setPen(QPen(colour, 6, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(8, 6), QPointF(56, 58));
  } else if (symbol == "record.circle.fill") {
    p.drawEllipse(QRectF(6, 6, 52, 52));
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawEllipse(QRectF(18, 18, 28, 28));
  } else if (symbol == "exclamationmark.triangle.fill") {
    QPainterPath triangle;
    triangle.moveTo(32, 4);
    triangle.lineTo(61, 58);
    triangle.lineTo(3, 58);
    triangle.closeSubpath();
    p.setPen(QPen(colour, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(colour);
    p.drawPath(triangle);
    // The exclamation mark is always black, whatever the tint, so it stands out against the filled
    // triangle.
    p.setPen(QPen(Qt::black, 6, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(32, 22), QPointF(32, 40));
    p.drawPoint(QPointF(32, 50));
  } else if (symbol == "stop.circle.fill") {
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawEllipse(QRectF(6, 6, 52, 52));
    // The square is painted in the palette's window colour, not cleared, so the stop mark shows
    // that colour rather than whatever lies behind the icon.
    p.setBrush(QApplication::palette().color(QPalette::Window));
    p.drawRect(QRectF(23, 23, 18, 18));
  } else if (symbol == "pencil.and.scribble") {
    p.drawLine(QPointF(14, 50), QPointF(50, 14));
    p.drawLine(QPointF(14, 50), QPointF(10, 56));
    p.drawLine(QPointF(44, 10), QPointF(54, 20));
    p.drawLine(QPointF(30, 56), QPointF(56, 56));
  } else if (symbol == "character.bubble") {
    p.drawRoundedRect(QRectF(6, 8, 52, 38), 10, 10);
    p.drawLine(QPointF(18, 46), QPointF(14, 58));
    p.drawLine(QPointF(14, 58), QPointF(28, 46));
    p.drawLine(QPointF(22, 36), QPointF(32, 16));
    p.drawLine(QPointF(32, 16), QPointF(42, 36));
  } else if (symbol == "waveform") {
    drawWaveform(p, 10, 1.0);
  } else if (symbol == "waveform.badge.magnifyingglass") {
    drawWaveform(p, 6, 0.7);
    p.drawEllipse(QRectF(34, 30, 18, 18));
    p.drawLine(QPointF(49, 45), QPointF(58, 56));
  } else if (symbol == "doc.on.clipboard") {
    p.drawRoundedRect(QRectF(12, 10, 40, 48), 6, 6);
    p.drawLine(QPointF(24, 6), QPointF(40, 6));
    p.drawLine(QPointF(22, 28), QPointF(42, 28));
    p.drawLine(QPointF(22, 40), QPointF(42, 40));
  } else if (symbol == "person.2.wave.2") {
    p.drawEllipse(QRectF(10, 10, 16, 16));
    p.drawEllipse(QRectF(38, 10, 16, 16));
    p.drawArc(QRectF(4, 32, 28, 28), 0, 180 * 16);
    p.drawArc(QRectF(32, 32, 28, 28), 0, 180 * 16);
  } else if (symbol == "ear") {
    p.drawArc(QRectF(12, 4, 40, 40), 0, 200 * 16);
    p.drawLine(QPointF(52, 24), QPointF(32, 58));
    p.drawArc(QRectF(24, 16, 16, 16), 30 * 16, 200 * 16);
  } else if (symbol == "globe") {
    p.drawEllipse(QRectF(6, 6, 52, 52));
    p.drawEllipse(QRectF(20, 6, 24, 52));
    p.drawLine(QPointF(6, 32), QPointF(58, 32));
  } else if (symbol == "clock.arrow.circlepath") {
    p.drawArc(QRectF(8, 8, 48, 48), 120 * 16, 300 * 16);
    p.drawLine(QPointF(32, 18), QPointF(32, 32));
    p.drawLine(QPointF(32, 32), QPointF(42, 40));
    p.drawLine(QPointF(6, 12), QPointF(12, 22));
  } else if (symbol == "gearshape") {
    p.drawEllipse(QRectF(18, 18, 28, 28));
    // Eight teeth at 45° steps, each running from radius 16 to radius 26 around the centre (32,
    // 32).
    for (int i = 0; i < 8; ++i) {
      double angle = i * 3.14159265 / 4;
      p.drawLine(QPointF(32 + 16 * std::cos(angle), 32 + 16 * std::sin(angle)),
                 QPointF(32 + 26 * std::cos(angle), 32 + 26 * std::sin(angle)));
    }
  } else {
    drawMicrophone(p, colour, symbol == "mic.fill");
  }
}

}  // namespace

// The menu is owned by the unique_ptr rather than by a Qt parent; the tray icon is a child of this
// object and is deleted with it.
TrayIcon::TrayIcon(Builder builder) : builder_(std::move(builder)), menu_(std::make_unique<QMenu>()) {
  tray_ = new QSystemTrayIcon(this);
  tray_->setContextMenu(menu_.get());
  // Built at each opening; the menu object itself never changes.
  connect(menu_.get(), &QMenu::aboutToShow, this, &TrayIcon::rebuildMenu);
  // A left click opens the same menu where the tray reports clicks at all.
  connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    // Only the primary click (Trigger) opens the menu here; the context click uses the menu set
    // above.
    if (reason == QSystemTrayIcon::Trigger) {
      rebuildMenu();
      // Where the tray reports no valid geometry, the menu opens at the mouse cursor instead.
      menu_->popup(tray_->geometry().isValid() ? tray_->geometry().bottomLeft() : QCursor::pos());
    }
  });
  // The menu is built once before the icon is shown, so it has entries even if no aboutToShow has
  // arrived yet.
  rebuildMenu();
  // This initial picture does not set symbol_ or tint_, so symbol() stays empty until the first
  // setIcon.
  tray_->setIcon(symbolIcon("mic.fill", TrayTint::none));
  tray_->show();
  // The icon is shown either way; availability is only logged.
  if (isSystemTrayAvailable()) {
    log().info("System tray available");
  } else {
    log().notice("No system tray yet: the icon appears once one starts");
  }
}

TrayIcon::~TrayIcon() {
  // The menu_ member is destroyed before the QObject base deletes tray_, so the tray is detached
  // from the menu first and never holds a pointer to a deleted menu.
  tray_->setContextMenu(nullptr);
}

bool TrayIcon::isSystemTrayAvailable() { return QSystemTrayIcon::isSystemTrayAvailable(); }

void TrayIcon::setIcon(const std::string& symbol, TrayTint tint, const std::string& description) {
  symbol_ = symbol;
  tint_ = tint;
  tray_->setIcon(symbolIcon(symbol, tint));
  tray_->setToolTip(QString::fromStdString(description));
}

void TrayIcon::rebuildMenu() {
  // Without a builder, the menu keeps the entries it already has.
  if (!builder_) return;
  menu_->clear();
  populate(*menu_, builder_());
}

void TrayIcon::rebuildMenuUnlessOpen() {
  // Rebuilding an open menu would replace the actions under the pointer, so an open menu keeps its
  // entries until it is next about to show.
  if (!menu_->isVisible()) rebuildMenu();
}

QMenu* TrayIcon::menu() const { return menu_.get(); }

QSystemTrayIcon* TrayIcon::trayIcon() const { return tray_; }

void TrayIcon::populate(QMenu& menu, const std::vector<TrayMenuEntry>& entries) {
  // Menu pictures use the menu's own text colour, never a tray tint.
  QColor iconColour = menu.palette().color(QPalette::WindowText);
  for (const auto& entry : entries) {
    if (entry.separator) {
      menu.addSeparator();
      continue;
    }
    // "&" would mark a mnemonic: "Past & Knowledge…" shows its ampersand.
    QString text = QString::fromStdString(entry.text).replace('&', QStringLiteral("&&"));
    QAction* action = nullptr;
    if (!entry.submenu.empty()) {
      QMenu* sub = menu.addMenu(text);
      populate(*sub, entry.submenu);
      action = sub->menuAction();
    } else {
      action = menu.addAction(text);
    }
    if (!entry.symbol.empty()) {
      // The 64-unit drawing is halved into a 32-pixel picture; no device pixel ratio is set on it.
      QPixmap picture(32, 32);
      picture.fill(Qt::transparent);
      QPainter painter(&picture);
      painter.scale(0.5, 0.5);
      drawSymbol(painter, entry.symbol, iconColour);
      painter.end();
      action->setIcon(QIcon(picture));
    }
    // The title names the picture for screen readers.
    action->setIconText(QString::fromStdString(entry.text).section('\t', 0, 0));
    action->setEnabled(entry.enabled);
    if (entry.checkable) {
      action->setCheckable(true);
      action->setChecked(entry.checked);
    }
    // The key is upper-cased after "Ctrl+": "q" becomes Ctrl+Q and "," becomes Ctrl+,.
    if (!entry.key.empty()) action->setShortcut(QKeySequence(QString("Ctrl+") + QString::fromStdString(entry.key).toUpper()));
    // The action is the connection's context, so the connection goes away when clear() removes the
    // action; the trigger is copied into the lambda.
    if (entry.trigger) QObject::connect(action, &QAction::triggered, action, [trigger = entry.trigger] { trigger(); });
  }
}

QIcon TrayIcon::symbolIcon(const std::string& symbol, TrayTint tint, int size) {
  QPixmap picture(size, size);
  picture.fill(Qt::transparent);
  QPainter painter(&picture);
  // The 64-unit box is scaled to `size`: the default 64 draws at scale 1, and 22 draws at 0.34375.
  painter.scale(size / 64.0, size / 64.0);
  drawSymbol(painter, symbol, colourOf(tint));
  painter.end();
  return QIcon(picture);
}

}  // namespace sayloom
