/*
 * Declares the shared Cloudflare setup block, the engine tab and the small struct bundling one
 * test row's widgets. Each accessor returns a widget pointer owned by Qt's parent chain; on a page
 * that was not built, those pointers stay null. EngineTab owns its EngineTabModel through a
 * unique_ptr. Each CloudflareSetupBlock holds only a reference to that model, so the model must
 * outlive every block. The tab also keeps a subscription to AppSettings changes that calls
 * refresh.
 */
#pragma once
// The engine pages of the settings window: Speech Recognition (who listens,
// a preset's key, an own server, the Cloudflare backup, the last error) and
// Cleanup (switch, provider, address, key, model), each with its connection
// test, and the Cloudflare setup block they share. The page scrolls itself;
// its widgets are made once and refresh() shows what the settings and
// EngineTabModel say now, so typing into a field is never interrupted.
#include <QScrollArea>

#include <memory>
#include <vector>

#include "core/AppSettings.h"
#include "settings/EngineTabModel.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace sayloom {

class GlassGroupBox;
class LabeledField;
class LabeledSecureField;
class SegmentedControl;

// Button, spinner and verdict of one connection test.
struct TestRowWidgets {
  // The container holding the other three; button, spinner and verdict are laid out inside it.
  QWidget* row = nullptr;
  QPushButton* button = nullptr;
  QProgressBar* spinner = nullptr;
  QLabel* verdict = nullptr;
};

// A block that asks the model whether Cloudflare is connected. It shows the connected caption when
// it is, and otherwise a setup button, a hint, and a collapsible account and token form.
class CloudflareSetupBlock : public QWidget {
  Q_OBJECT

 public:
  // The model is held by reference and used by every button and field callback, so it must outlive
  // the block.
  explicit CloudflareSetupBlock(EngineTabModel& model, QWidget* parent = nullptr);
  // Reloads text, visibility and the failure caption from the model and settings; the account
  // entry is rewritten only when its text differs.
  void refresh();

  QLabel* connectedText() const { return connected_; }
  QPushButton* setupButton() const { return setup_; }
  QLabel* noAccountHint() const { return hint_; }
  QToolButton* disclosure() const { return disclosure_; }
  QWidget* fields() const { return fields_; }
  QLineEdit* accountField() const { return account_; }
  LabeledSecureField* tokenField() const { return token_; }
  QLabel* tokenFailed() const { return tokenFailed_; }
  QLabel* tokenLink() const { return tokenLink_; }

 private:
  // A reference, not ownership; the owning EngineTab creates its blocks from its own model.
  EngineTabModel& model_;
  QLabel* connected_ = nullptr;
  // Shown exactly when the connected caption is hidden.
  QWidget* setupPart_ = nullptr;
  QPushButton* setup_ = nullptr;
  QLabel* hint_ = nullptr;
  QToolButton* disclosure_ = nullptr;
  QWidget* fields_ = nullptr;
  QLineEdit* account_ = nullptr;
  LabeledSecureField* token_ = nullptr;
  QLabel* tokenFailed_ = nullptr;
  QLabel* tokenLink_ = nullptr;
};

class EngineTab : public QScrollArea {
  Q_OBJECT

 public:
  using Part = EngineTabModel::Part;

  // Builds the chosen page once, then wires the model's callback and a settings subscription to
  // refresh(). Services default to the model's shared set.
  EngineTab(Part part, AppSettings& settings, EngineTabModel::Services services = EngineTabModel::sharedServices(),
            QWidget* parent = nullptr);
  // Clears the model's change callback before members are destroyed.
  ~EngineTab() override;

  // Safe to call repeatedly; it only sets texts, check states and visibility, and rebuilds the
  // model picker when its ids change.
  void refresh();
  EngineTabModel& model() { return *model_; }

  // Speech page.
  const std::vector<QPushButton*>& engineButtons() const { return engineButtons_; }
  // Same order and length as engineButtons(); entry i marks whether row i is selected.
  const std::vector<QLabel*>& checkmarks() const { return checkmarks_; }
  QWidget* presetKeyRow() const { return presetKeyRow_; }
  LabeledSecureField* presetKeyField() const { return presetKey_; }
  QLabel* presetKeyLink() const { return presetKeyLink_; }
  QLabel* presetKeyFailed() const { return presetKeyFailed_; }
  QPushButton* sendKeysButton() const { return sendKeys_; }
  GlassGroupBox* serverGroup() const { return serverGroup_; }
  QWidget* serverFields() const { return serverFields_; }
  LabeledField* endpointField() const { return endpoint_; }
  LabeledSecureField* serverKeyField() const { return serverKey_; }
  LabeledField* serverModelField() const { return serverModel_; }
  QWidget* backupSection() const { return backup_; }
  QCheckBox* backupToggle() const { return backupToggle_; }
  QLabel* backupCaption() const { return backupCaption_; }
  QWidget* lastErrorRow() const { return lastErrorRow_; }
  QLabel* lastErrorMessage() const { return lastErrorMessage_; }
  QLabel* lastErrorAge() const { return lastErrorAge_; }
  const TestRowWidgets& speechTest() const { return speechTest_; }
  // Every Cloudflare block of the page (speech: under the preset row, then in
  // the backup section; cleanup: the hint's).
  const std::vector<CloudflareSetupBlock*>& cloudflareBlocks() const { return cloudflareBlocks_; }

  // Cleanup page.
  QCheckBox* cleanupSwitch() const { return cleanupSwitch_; }
  QWidget* cleanupRows() const { return cleanupRows_; }
  QPushButton* serviceButton() const { return serviceButton_; }
  const std::vector<QPushButton*>& providerButtons() const { return providerButtons_; }
  QLabel* hintLink() const { return hintLink_; }
  QLabel* hintText() const { return hintText_; }
  LabeledField* baseURLField() const { return baseURL_; }
  LabeledSecureField* cleanupKeyField() const { return cleanupKey_; }
  QLabel* cleanupKeyFailed() const { return cleanupKeyFailed_; }
  LabeledField* cleanupModelField() const { return cleanupModel_; }
  // Null until refresh first sees picker kind, and replaced whenever the model's ids change, so a
  // pointer taken earlier may no longer be current.
  SegmentedControl* modelPicker() const { return modelPicker_; }
  const TestRowWidgets& cleanupTest() const { return cleanupTest_; }

 private:
  void buildSpeech(QVBoxLayout* column);
  void buildCleanup(QVBoxLayout* column);
  TestRowWidgets makeTestRow(bool speech);
  void refreshTestRow(const TestRowWidgets& row, bool running, const std::optional<EngineTabModel::Verdict>& verdict,
                      bool enabled);
  void refreshModelPicker();
  void openKeyTransfer();

  // Created in the constructor from the page part, the settings and the services.
  std::unique_ptr<EngineTabModel> model_;
  // The settings subscription whose callback refreshes the tab through a QPointer guard.
  Observable<std::shared_ptr<const AppSettings::Values>>::Subscription settingsChanges_;

  std::vector<QPushButton*> engineButtons_;
  std::vector<QLabel*> checkmarks_;
  std::vector<QLabel*> engineDescriptions_;
  QWidget* presetKeyRow_ = nullptr;
  LabeledSecureField* presetKey_ = nullptr;
  QLabel* presetKeyLink_ = nullptr;
  QLabel* presetKeyFailed_ = nullptr;
  QPushButton* sendKeys_ = nullptr;
  GlassGroupBox* serverGroup_ = nullptr;
  QWidget* serverFields_ = nullptr;
  LabeledField* endpoint_ = nullptr;
  LabeledSecureField* serverKey_ = nullptr;
  QLabel* serverKeyFailed_ = nullptr;
  LabeledField* serverModel_ = nullptr;
  QWidget* backup_ = nullptr;
  QCheckBox* backupToggle_ = nullptr;
  CloudflareSetupBlock* backupBlock_ = nullptr;
  QLabel* backupCaption_ = nullptr;
  QWidget* lastErrorRow_ = nullptr;
  QLabel* lastErrorMessage_ = nullptr;
  QLabel* lastErrorAge_ = nullptr;
  TestRowWidgets speechTest_;
  std::vector<CloudflareSetupBlock*> cloudflareBlocks_;
  // Also listed in cloudflareBlocks_; null when no speech row carries the Cloudflare preset id.
  CloudflareSetupBlock* presetBlock_ = nullptr;

  QCheckBox* cleanupSwitch_ = nullptr;
  QWidget* cleanupRows_ = nullptr;
  QPushButton* serviceButton_ = nullptr;
  std::vector<QPushButton*> providerButtons_;
  CloudflareSetupBlock* hintBlock_ = nullptr;
  QLabel* hintLink_ = nullptr;
  QLabel* hintText_ = nullptr;
  LabeledField* baseURL_ = nullptr;
  LabeledSecureField* cleanupKey_ = nullptr;
  QLabel* cleanupKeyFailed_ = nullptr;
  LabeledField* cleanupModel_ = nullptr;
  QWidget* modelPickerRow_ = nullptr;
  SegmentedControl* modelPicker_ = nullptr;
  // The ids the current picker was built from; the picker's callback maps a segment index into
  // this list.
  std::vector<std::string> modelPickerIDs_;
  TestRowWidgets cleanupTest_;
};

}  // namespace sayloom
