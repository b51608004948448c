#pragma once
// What one past nightly review did: its summary, then the groups of what it
// learned, asked, would fix and how it changed the memory. Read-only.
#include <QWidget>

#include "review/NightlyReviewState.h"

namespace sayloom {

class RunChanges : public QWidget {
  Q_OBJECT

 public:
  explicit RunChanges(const NightlyReview::Run& run, QWidget* parent = nullptr);
};

}  // namespace sayloom
