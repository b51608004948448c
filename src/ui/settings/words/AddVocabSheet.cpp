/*
 * Mirrors both fields into an AddVocabSheetModel on every change and redraws the sheet from it.
 * confirm adds through the model and closes the sheet only on success; otherwise refresh shows the
 * model's notice.
 */
#include "ui/settings/words/AddVocabSheet.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <utility>

#include "ui/settings/Symbol.h"

namespace sayloom {
namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

AddVocabSheet::AddVocabSheet(AddVocabSheetModel::OnAdd onAdd, QWidget* parent)
    : WordsSheet(AddVocabSheetModel::title(), AddVocabSheetModel::width, AddVocabSheetModel::cancelTitle(),
                 AddVocabSheetModel::addTitle(), parent),
      model_(std::move(onAdd)) {
  original_ = new QLineEdit;
  corrected_ = new QLineEdit;
  form()->addWidget(titledField(AddVocabSheetModel::originalLabel(), original_));
  form()->addWidget(titledField(AddVocabSheetModel::correctedLabel(), corrected_));
  notice_ = new QLabel;
  notice_->setWordWrap(true);
  notice_->setFont(settingsstyle::font(settingsstyle::TextStyle::caption));
  notice_->hide();
  form()->addWidget(notice_);

  connect(original_, &QLineEdit::textChanged, this, [this](const QString& text) {
    model_.setOriginal(text.toStdString());
    refresh();
  });
  connect(corrected_, &QLineEdit::textChanged, this, [this](const QString& text) {
    model_.setCorrected(text.toStdString());
    refresh();
  });
  refresh();
}

void AddVocabSheet::confirm() {
  if (!model_.canAdd()) return;
  if (model_.add()) {
    accept();
    return;
  }
  refresh();
}

// The notice is rewritten only when its text or visibility would change, so fitHeight resizes the
// sheet only then. A write failure is shown in red; any other notice uses the secondary colour.
void AddVocabSheet::refresh() {
  mainButton()->setEnabled(model_.canAdd());
  std::string text = model_.noticeText();
  bool shown = !text.empty();
  if (shown == notice_->isVisible() && notice_->text() == q(text)) return;
  notice_->setText(q(text));
  QPalette p = notice_->palette();
  p.setColor(QPalette::WindowText, model_.notice() == AddVocabSheetModel::Notice::writeFailed
                                       ? QColor(0xd7, 0x26, 0x1e)
                                       : settingsstyle::secondary(palette()));
  notice_->setPalette(p);
  notice_->setVisible(shown);
  fitHeight();
}

}  // namespace sayloom
