/*
 * Shows usage totals in a four-column grid, with a footnote tied to the retention setting. The
 * constructor lays out the grid and the footnote. It subscribes to the settings so the footnote is
 * rewritten from each new snapshot's retention days. It then asks the model to load from the
 * store, with a callback that fills the grid. shownRows reads the grid back as text.
 */
#include "ui/settings/memory/UsageSection.h"

#include <QGridLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

#include <algorithm>

#include "ui/settings/GlassGroupBox.h"
#include "ui/settings/memory/MemoryStyle.h"

namespace sayloom {

using namespace memoryui;
using settingsstyle::TextStyle;

namespace {

// The columns are 110, 120 and 110 wide where the card has the room; in a
// narrow window they give way down to their text.
constexpr int kColumnWidths[] = {110, 120, 110};

// sizeHint takes the larger of the text's natural width and width_. A 60-wide text in a 110 column
// hints 110, and a 130-wide text hints 130. The minimum size is not changed, so a narrow layout
// can still shrink the cell.
class UsageCell : public QLabel {
 public:
  UsageCell(const QString& text, int width) : QLabel(text), width_(width) {}
  QSize sizeHint() const override {
    QSize natural = QLabel::sizeHint();
    return {std::max(natural.width(), width_), natural.height()};
  }

 private:
  int width_;
};

}  // namespace

UsageSection::UsageSection(AppSettings& settings, SessionStore& store, QWidget* parent)
    : QWidget(parent), settings_(settings) {
  auto* box = GlassGroupBox::fill(this, UsageSectionModel::groupLabel());
  QVBoxLayout* inner = nullptr;
  box->content()->addWidget(column(6, &inner));
  auto* grid = new QWidget;
  rows_ = new QGridLayout(grid);
  rows_->setContentsMargins(0, 0, 0, 0);
  rows_->setVerticalSpacing(6);
  // Column 4 holds nothing and takes all the stretch, so the four filled columns keep their hinted
  // widths and sit at the left.
  rows_->setColumnStretch(4, 1);
  inner->addWidget(grid);
  footnote_ = text(UsageSectionModel::footnote(settings.sessionRetentionDays()), TextStyle::caption, true);
  footnote_->setObjectName(QStringLiteral("usageFootnote"));
  inner->addWidget(footnote_);

  QPointer<UsageSection> self(this);
  settingsChanges_ = settings.subscribe([self](const AppSettings::Snapshot& values) {
    if (self) self->footnote_->setText(q(UsageSectionModel::footnote(values->sessionRetentionDays)));
  });
  // The callback may arrive after the widget is gone, hence the QPointer. loaded_ becomes true
  // only once rows have arrived.
  model_.load(store, [self](std::vector<UsageSectionModel::Row> rows) {
    if (self) self->showRows(rows);
  });
}

void UsageSection::showRows(const std::vector<UsageSectionModel::Row>& rows) {
  clear(rows_);
  QFont font = settingsstyle::font(TextStyle::body);
  // The style hint matters only when the body font's family cannot be matched; a monospaced font
  // is then preferred.
  font.setStyleHint(QFont::Monospace, QFont::PreferDefault);
  for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
    const auto& row = rows[static_cast<std::size_t>(r)];
    const std::vector<std::string> cells = {row.label, UsageSectionModel::dictationsText(row.totals.dictations),
                                            UsageSectionModel::wordsText(row.totals.words),
                                            UsageSectionModel::savedText(row.totals.minutesSaved)};
    for (int c = 0; c < 4; ++c) {
      // The fourth column gets width 0, so its hint is just its text.
      auto* cell = new UsageCell(q(cells[static_cast<std::size_t>(c)]), c < 3 ? kColumnWidths[c] : 0);
      cell->setFont(font);
      cell->setObjectName(QStringLiteral("usageCell"));
      rows_->addWidget(cell, r, c);
    }
  }
  loaded_ = true;
}

std::vector<std::vector<QString>> UsageSection::shownRows() const {
  std::vector<std::vector<QString>> out;
  // A QGridLayout's rowCount does not shrink when clear removes widgets, so positions without a
  // label are skipped and empty rows are left out.
  for (int r = 0; r < rows_->rowCount(); ++r) {
    std::vector<QString> row;
    for (int c = 0; c < 4; ++c) {
      if (auto* item = rows_->itemAtPosition(r, c)) {
        if (auto* label = qobject_cast<QLabel*>(item->widget())) row.push_back(label->text());
      }
    }
    if (!row.empty()) out.push_back(row);
  }
  return out;
}

}  // namespace sayloom
