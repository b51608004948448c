/*
 * Builds a row of a fixed-width, right-aligned, wrapping label and a stretching line edit. The
 * public and secure constructors share the protected one, which differs only in turning on
 * password echo. User edits reach the callback through textEdited, while setText updates the entry
 * with its signals blocked, so showing a change from elsewhere never passes for an edit.
 */
#include "ui/settings/LabeledField.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>

#include "settings/GlassStyle.h"

namespace sayloom {

LabeledField::LabeledField(const std::string& label, const std::string& text, const std::string& placeholder,
                           std::function<void(const std::string&)> edited, QWidget* parent)
    : LabeledField(false, label, text, placeholder, std::move(edited), parent) {}

LabeledField::LabeledField(bool secure, const std::string& label, const std::string& text,
                           const std::string& placeholder, std::function<void(const std::string&)> edited,
                           QWidget* parent)
    : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  label_ = new QLabel(QString::fromStdString(label));
  label_->setFixedWidth(kLabeledFieldLabelWidth);
  label_->setWordWrap(true);
  label_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  entry_ = new QLineEdit(QString::fromStdString(text));
  entry_->setPlaceholderText(QString::fromStdString(placeholder));
  if (secure) entry_->setEchoMode(QLineEdit::Password);
  row->addWidget(label_, 0, Qt::AlignVCenter);
  row->addWidget(entry_, 1, Qt::AlignVCenter);
  // An empty callback makes a read-only reporting row: no connection is made.
  if (edited) {
    // textEdited is emitted for typing only, never for setText.
    QObject::connect(entry_, &QLineEdit::textEdited, entry_,
                     [edited = std::move(edited)](const QString& value) { edited(value.toStdString()); });
  }
}

void LabeledField::setText(const std::string& text) {
  QString value = QString::fromStdString(text);
  // QLineEdit::setText moves the cursor to the end and clears undo, so an unchanged value is left
  // alone, for instance when the user's own edit comes back.
  if (entry_->text() == value) return;
  QSignalBlocker quiet(entry_);
  entry_->setText(value);
}

}  // namespace sayloom
