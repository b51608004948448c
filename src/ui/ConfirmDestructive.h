#pragma once
// The one question asked before anything destructive: a modal warning with
// the confirm button first (the default, taken by Return) and "Cancel"
// second (taken by Escape and by closing the box). True only on confirm.
#include <string>

class QMessageBox;
class QWidget;

namespace sayloom {

bool confirmDestructive(const std::string& title, const std::string& message, const std::string& confirmTitle,
                        QWidget* parent = nullptr);

// The alert confirmDestructive runs, not yet shown; the confirm button is
// the default one.
QMessageBox* makeDestructiveAlert(const std::string& title, const std::string& message,
                                  const std::string& confirmTitle, QWidget* parent = nullptr);

}  // namespace sayloom
