/*
 * Shows the key-transfer sheet in a dialog of fixed width whose widgets are made only on the first
 * call to setVisible(true), right after the model is refreshed. The constructors set only the
 * title, width, palette and an empty vertical layout. build() then fills that layout from the
 * model: a title, then either a no-keys caption or the QR code, the key names and the
 * instructions, and last the Done button. Captions get fixed heights, so the layout's size hint,
 * read at the end of build(), gives the dialog its fixed height.
 */
#include "ui/keytransfer/KeyTransferDialog.h"

#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/AppSettings.h"
#include "platform/qt/QrCode.h"
#include "ui/ReadablePalette.h"

namespace sayloom {

namespace {

// Multiplies the size by `factor` in whichever unit the font uses: the point size if set, else the
// pixel size rounded half up (13 px at 0.85 gives 11.05, then 11). With neither set, only the
// weight changes.
QFont scaled(const QFont& base, double factor, QFont::Weight weight = QFont::Normal) {
  QFont font = base;
  if (font.pointSizeF() > 0) {
    font.setPointSizeF(font.pointSizeF() * factor);
  } else if (font.pixelSize() > 0) {
    font.setPixelSize(static_cast<int>(font.pixelSize() * factor + 0.5));
  }
  font.setWeight(weight);
  return font;
}

// A wrapped caption as wide as `width`, and as high as its lines need (the
// dialog's layout does not ask wrapped labels for their height).
QLabel* captionLabel(QWidget* parent, const QString& text, bool secondary, int width) {
  auto* label = new QLabel(text, parent);
  label->setFont(scaled(parent->font(), 0.85));
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignHCenter);
  label->setFixedWidth(width);
  label->setFixedHeight(label->heightForWidth(width));
  if (secondary) {
    QPalette palette = label->palette();
    // Secondary captions use the palette's placeholder colour as their text colour.
    palette.setColor(QPalette::WindowText, palette.color(QPalette::PlaceholderText));
    label->setPalette(palette);
  }
  return label;
}

}  // namespace

KeyTransferDialog::KeyTransferDialog(AppSettings& settings, QWidget* parent) : QDialog(parent), model_(settings) {
  setWindowTitle(QString::fromUtf8(KeyTransferSheet::title));
  setFixedWidth(sheetWidth);
  useReadablePalette(this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(padding, padding, padding, padding);
  layout->setSpacing(spacing);
  layout->setAlignment(Qt::AlignHCenter);
}

KeyTransferDialog::KeyTransferDialog(QWidget* parent) : KeyTransferDialog(AppSettings::shared(), parent) {}

QImage KeyTransferDialog::qrImage(const std::string& text) { return QrCode::image(text, moduleScale); }

void KeyTransferDialog::setVisible(bool visible) {
  // Built before the first show, so the contents count in the dialog's size.
  if (visible && !built_) build();
  QDialog::setVisible(visible);
}

void KeyTransferDialog::build() {
  // Set first, so the model is refreshed and the widgets are added only once per dialog, however
  // often it is shown and hidden.
  built_ = true;
  model_.refresh();
  auto* layout = static_cast<QVBoxLayout*>(this->layout());

  auto* title = new QLabel(QString::fromUtf8(KeyTransferSheet::title), this);
  title->setFont(scaled(font(), 1.0, QFont::Bold));
  title->setAlignment(Qt::AlignHCenter);
  layout->addWidget(title, 0, Qt::AlignHCenter);

  // Caption width inside the margins: 360 - 2 * 24 = 312 pixels.
  const int inner = sheetWidth - 2 * padding;
  if (model_.keys().empty()) {
    auto* empty = captionLabel(this, QString::fromUtf8(KeyTransferSheet::noKeysText), true, inner);
    layout->addWidget(empty, 0, Qt::AlignHCenter);
  } else {
    // No link, or a link that cannot be encoded, gives a null image. Then no code label is made
    // and codeLabel() stays nullptr.
    QImage image = model_.link() ? qrImage(*model_.link()) : QImage();
    if (!image.isNull()) {
      code_ = new QLabel(this);
      code_->setFixedSize(codeSide, codeSide);
      // Sharp modules: no smoothing when the image is fitted to the frame.
      code_->setPixmap(QPixmap::fromImage(
          image.scaled(codeSide, codeSide, Qt::IgnoreAspectRatio, Qt::FastTransformation)));
      layout->addWidget(code_, 0, Qt::AlignHCenter);
    }
    auto* names = captionLabel(this, QString::fromStdString(model_.namesLine()), false, inner);
    layout->addWidget(names, 0, Qt::AlignHCenter);
    auto* warning = captionLabel(this, QString::fromUtf8(KeyTransferSheet::instructions), true, inner);
    layout->addWidget(warning, 0, Qt::AlignHCenter);
  }

  done_ = new ProminentButton(QString::fromUtf8(KeyTransferSheet::doneTitle), this);
  // As the default button it is pressed by Enter in the dialog, which accepts it.
  done_->setDefault(true);
  connect(done_, &QPushButton::clicked, this, &QDialog::accept);
  layout->addWidget(done_, 0, Qt::AlignHCenter);
  // The height of everything just added, including the fixed caption heights; the width was fixed
  // in the constructor.
  setFixedHeight(layout->totalSizeHint().height());
}

}  // namespace sayloom
