#pragma once
// A labelled entry row of the settings forms: the label right-aligned in a
// column exactly 80 wide (a longer label wraps and never widens it, so the
// entries of stacked rows start at one place), then a rounded entry that
// shows the placeholder while empty and hands each edit over at once.
// LabeledSecureField masks what is typed.
#include <QWidget>

#include <functional>
#include <string>

class QLabel;
class QLineEdit;

namespace sayloom {

class LabeledField : public QWidget {
  Q_OBJECT

 public:
  LabeledField(const std::string& label, const std::string& text, const std::string& placeholder,
               std::function<void(const std::string&)> edited, QWidget* parent = nullptr);

  QLabel* label() const { return label_; }
  QLineEdit* entry() const { return entry_; }
  // Shows `text` (a change made elsewhere) without reporting it as an edit.
  void setText(const std::string& text);

 protected:
  LabeledField(bool secure, const std::string& label, const std::string& text, const std::string& placeholder,
               std::function<void(const std::string&)> edited, QWidget* parent);

 private:
  QLabel* label_ = nullptr;
  QLineEdit* entry_ = nullptr;
};

class LabeledSecureField : public LabeledField {
 public:
  LabeledSecureField(const std::string& label, const std::string& text, const std::string& placeholder,
                     std::function<void(const std::string&)> edited, QWidget* parent = nullptr)
      : LabeledField(true, label, text, placeholder, std::move(edited), parent) {}
};

}  // namespace sayloom
