#pragma once
// Alerts as modal message boxes, with the suppression check box when asked.
#include "app/AlertPresenter.h"

namespace sayloom {

class MessageBoxAlertPresenter final : public AlertPresenter {
 public:
  AlertAnswer run(const Alert& alert) override;
};

}  // namespace sayloom
