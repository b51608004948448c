#pragma once
// One card of the session detail: a run of equal dictations with its repeat
// badge, the raw texts that differ from what was delivered, and the time of
// the first of them.
#include <QFrame>

#include "history/EntryGroup.h"

class QLabel;

namespace sayloom {

class EntryGroupRow : public QFrame {
  Q_OBJECT

 public:
  explicit EntryGroupRow(EntryGroup group, QWidget* parent = nullptr);

  const EntryGroup& group() const { return group_; }
  QLabel* textLabel() const { return text_; }
  // Null for a single entry.
  QLabel* badgeLabel() const { return badge_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  EntryGroup group_;
  QLabel* text_ = nullptr;
  QLabel* badge_ = nullptr;
};

}  // namespace sayloom
