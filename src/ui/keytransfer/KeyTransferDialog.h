#pragma once
// The key-transfer sheet: the QR code of the link that carries this
// computer's service keys to the phone, the names of the keys it holds and a
// warning, above a "Done" button (the default). Without keys it says so and
// shows no code. The link is made once, when the dialog is first shown, and
// goes with the dialog: make a new dialog each time (a new link, a new
// expiry) and let it be deleted when it closes.
#include <QDialog>
#include <QImage>

#include <string>

#include "core/KeyTransferSheet.h"

class QLabel;
class QPushButton;

namespace sayloom {

class AppSettings;

class KeyTransferDialog : public QDialog {
  Q_OBJECT

 public:
  static constexpr int sheetWidth = 360;
  static constexpr int padding = 24;
  static constexpr int spacing = 14;
  static constexpr int codeSide = 280;  // the code's frame, in pixels
  static constexpr int moduleScale = 8;  // pixels a module in the code's image

  explicit KeyTransferDialog(AppSettings& settings, QWidget* parent = nullptr);
  explicit KeyTransferDialog(QWidget* parent = nullptr);  // on AppSettings::shared()

  // The code of `text`, each module 8 by 8 pixels; null when it cannot be made.
  static QImage qrImage(const std::string& text);

  const KeyTransferSheet& model() const { return model_; }
  // The code as shown (nullptr without keys or without a code).
  QLabel* codeLabel() const { return code_; }
  QPushButton* doneButton() const { return done_; }

 public:
  void setVisible(bool visible) override;

 private:
  void build();

  KeyTransferSheet model_;
  bool built_ = false;
  QLabel* code_ = nullptr;
  QPushButton* done_ = nullptr;
};

}  // namespace sayloom
