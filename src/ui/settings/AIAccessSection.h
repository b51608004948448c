#pragma once
// The "Your AI (MCP)" page: the server switch and its description; while the
// server is on, the allow-control switch, the set-up command (key masked
// until Show, selectable, at most three lines) or the red unreadable-key
// text, and the Copy, Show/Hide and New Key buttons. Everything is drawn
// from AIAccessSectionModel.
#include <QWidget>

#include <memory>

#include "settings/AIAccessSectionModel.h"

class QCheckBox;
class QLabel;
class QPushButton;

namespace sayloom {

class AIAccessSection : public QWidget {
  Q_OBJECT

 public:
  explicit AIAccessSection(AppSettings& settings, QWidget* parent = nullptr);
  AIAccessSection(AppSettings& settings, MCPServer& server, std::shared_ptr<Pasteboard> pasteboard,
                  QWidget* parent = nullptr);
  ~AIAccessSection() override;

  AIAccessSectionModel& model() { return model_; }
  QCheckBox* enableBox() const { return enable_; }
  QLabel* descriptionLabel() const { return description_; }
  QWidget* serverRows() const { return serverRows_; }
  QCheckBox* allowControlBox() const { return allowControl_; }
  QLabel* commandHeading() const { return heading_; }
  QLabel* commandLabel() const { return command_; }
  QLabel* unreadableLabel() const { return unreadable_; }
  QLabel* storeFailedLabel() const { return storeFailed_; }
  QPushButton* copyButton() const { return copy_; }
  QPushButton* revealButton() const { return reveal_; }
  QPushButton* newKeyButton() const { return newKey_; }

  // Shows the model as it is now.
  void refresh();

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void build();

  AIAccessSectionModel model_;
  QCheckBox* enable_ = nullptr;
  QLabel* description_ = nullptr;
  QWidget* serverRows_ = nullptr;
  QCheckBox* allowControl_ = nullptr;
  QLabel* heading_ = nullptr;
  QLabel* command_ = nullptr;
  QLabel* unreadable_ = nullptr;
  QLabel* storeFailed_ = nullptr;
  QPushButton* copy_ = nullptr;
  QPushButton* reveal_ = nullptr;
  QPushButton* newKey_ = nullptr;
};

}  // namespace sayloom
