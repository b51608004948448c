/*
 * Turns one past run into a column of labels, one for each line that RunChangesModel::lines
 * produces, each styled by the kind of line.
 */
#include "ui/settings/memory/RunChanges.h"

#include <QVBoxLayout>

#include "settings/RunChangesModel.h"
#include "ui/settings/memory/MemoryStyle.h"

namespace sayloom {

using namespace memoryui;
using settingsstyle::TextStyle;
using Style = RunChangesModel::Style;

RunChanges::RunChanges(const NightlyReview::Run& run, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("runChanges"));
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(6);
  for (const auto& line : RunChangesModel::lines(run)) {
    QLabel* label = nullptr;
    // Summary lines, nothing-changed lines and group titles are dimmed, and group titles are also
    // one point smaller with a 7-point floor. Plain lines keep the normal colour and are
    // selectable, so their text can be copied.
    switch (line.style) {
      case Style::summary:
      case Style::nothingChanged: label = text(line.text, TextStyle::caption, true); break;
      case Style::groupTitle: {
        label = text(line.text, TextStyle::caption, true);
        QFont f = label->font();
        f.setPointSizeF(std::max(7.0, f.pointSizeF() - 1));
        label->setFont(f);
        break;
      }
      case Style::line: label = text(line.text, TextStyle::caption, false, true); break;
    }
    v->addWidget(label);
  }
}

}  // namespace sayloom
