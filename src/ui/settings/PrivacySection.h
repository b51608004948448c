#pragma once
// The Privacy & Data page: under "Data sent to AI", the consent rows of the
// services the current settings send to with the footnote under them, or the
// line saying nothing leaves this computer; then the privacy-policy link.
// Follows every settings change; the rows also follow the consent answers.
#include <QWidget>

#include "core/AIConsentPrompter.h"
#include "core/AppSettings.h"
#include "settings/PrivacySectionModel.h"

class QLabel;
class QPushButton;

namespace sayloom {

class AIConsentRowsView;

class PrivacySection : public QWidget {
  Q_OBJECT

 public:
  explicit PrivacySection(AppSettings& settings, AIConsentPrompter& prompter = AIConsentPrompter::shared(),
                          QWidget* parent = nullptr);

  AIConsentRowsView* rows() const { return rows_; }
  QLabel* nothingLeavesLabel() const { return nothingLeaves_; }
  QLabel* footnoteLabel() const { return footnote_; }
  QPushButton* policyLink() const { return policy_; }

  // Shows the settings as they are now.
  void refresh();

 private:
  PrivacySectionModel model_;
  AIConsentRowsView* rows_ = nullptr;
  QLabel* nothingLeaves_ = nullptr;
  QLabel* footnote_ = nullptr;
  QPushButton* policy_ = nullptr;
  Observable<std::shared_ptr<const AppSettings::Values>>::Subscription settingsChanges_;
};

}  // namespace sayloom
