/*
 * Builds a transparent, vertically scrolling column whose layout ends in a stretch spacer. add()
 * places each part above that spacer, so short content stays pinned to the top.
 */
#include "ui/settings/SettingsScroll.h"

#include <QVBoxLayout>

#include "ui/settings/ClearScrollBars.h"

namespace sayloom {

SettingsScroll::SettingsScroll(QWidget* parent, int spacing, int inset) : QScrollArea(parent) {
  setFrameShape(QFrame::NoFrame);
  setWidgetResizable(true);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  useClearScrollBars(this);
  setAutoFillBackground(false);
  viewport()->setAutoFillBackground(false);
  auto* inner = new QWidget;
  inner->setAutoFillBackground(false);
  column_ = new QVBoxLayout(inner);
  column_->setContentsMargins(inset, inset, inset, inset);
  column_->setSpacing(spacing);
  column_->addStretch(1);
  setWidget(inner);
  inner->setAutoFillBackground(false);  // setWidget() turns it on; the backdrop shows through
}

// In a new column the spacer is item 0, so the part goes in at 0 and the spacer ends up last, at
// index 1. When the part itself stretches, the spacer's stretch drops to 0.
void SettingsScroll::add(QWidget* part, int stretch) {
  column_->insertWidget(column_->count() - 1, part, stretch);
  if (stretch > 0) column_->setStretch(column_->count() - 1, 0);
}

}  // namespace sayloom
