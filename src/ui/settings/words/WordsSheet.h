#pragma once
// The layout every sheet of the Words & Snippets page shares: a fixed width,
// a height fitted to the content, a headline title, a divider, the form, a
// divider, and "Cancel" at the leading end with the prominent main button
// at the trailing end. Window-modal over the settings window; Escape
// cancels, Ctrl+Return presses the main button while it is enabled. Each
// presentation makes a new sheet, deleted when it closes.
#include <QDialog>

#include <QPixmap>

#include <string>

#include "ui/ReadablePalette.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace sayloom {

class WordsSheet : public QDialog {
 public:
  WordsSheet(const std::string& title, int width, const std::string& cancelTitle, const std::string& mainTitle,
             QWidget* parent);

  QPushButton* cancelButton() const { return cancel_; }
  ProminentButton* mainButton() const { return main_; }
  QLabel* titleLabel() const { return title_; }
  // Presents the sheet over its parent's window without waiting.
  void present();

 protected:
  // Where the form goes, between the two dividers.
  QVBoxLayout* form() const { return form_; }
  // The main button's action; it is only called while the button is enabled.
  virtual void confirm() = 0;
  // Fits the height to the content at the fixed width.
  void fitHeight();
  // A section header of the form ("App", "Behavior").
  static QLabel* sectionHeader(const std::string& text);
  // `field` with its title above it (also its accessible name).
  static QWidget* titledField(const std::string& title, QLineEdit* field);

  void keyPressEvent(QKeyEvent* event) override;

 private:
  int width_;
  QLabel* title_ = nullptr;
  QVBoxLayout* form_ = nullptr;
  QPushButton* cancel_ = nullptr;
  ProminentButton* main_ = nullptr;
};

// Symbols the Words & Snippets page draws that the shared set lacks
// ("magnifyingglass", "plus", "minus.circle", "chevron.right"); other names
// go to Symbol.
QPixmap wordsSymbol(const char* name, int size, const QColor& colour);

}  // namespace sayloom
