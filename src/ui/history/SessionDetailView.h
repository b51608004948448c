#pragma once
// The right pane of the history window: the session's header (application,
// date, entry count, bundle id, summary, "Export .md") above its cards.
// Export asks for a file (proposing "session-<start in UTC>.md") and writes
// it whole or not at all; a failure is shown with the file and the reason.
#include <QWidget>

#include "history/SessionDetailModel.h"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace sayloom {

class SessionDetailView : public QWidget {
  Q_OBJECT

 public:
  explicit SessionDetailView(QWidget* parent = nullptr);

  // Shows `session`, loading its entries when it is another session.
  void setSession(const VSession& session);
  // Shows `session` with its entries read afresh (the pane came on screen).
  void present(const VSession& session);
  void exportMarkdown();
  // Writes the export to `path`; the system's reason on failure, nothing left behind.
  bool writeMarkdown(const QString& path, QString* error) const;

  const SessionDetailModel& model() const { return model_; }
  QPushButton* exportButton() const { return export_; }
  QWidget* cards() const { return cards_; }

 private:
  void rebuild();

  SessionDetailModel model_{VSession{}};
  QLabel* name_ = nullptr;
  QLabel* date_ = nullptr;
  QLabel* count_ = nullptr;
  QLabel* bundle_ = nullptr;
  QLabel* summary_ = nullptr;
  QPushButton* export_ = nullptr;
  QWidget* cards_ = nullptr;
  QVBoxLayout* cardStack_ = nullptr;
};

}  // namespace sayloom
