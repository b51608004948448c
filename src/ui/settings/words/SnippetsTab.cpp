/*
 * Shows the snippets held by SnippetsTabModel as editable rows, each with a trigger, a text editor
 * and a delete button. refresh compares the model's snippet ids, in order, with the ids of the
 * rows it already has. If the ids match, it only writes back texts that differ; otherwise rebuild
 * replaces every row. Edits go straight to the model by snippet id, and the settings subscription
 * calls refresh, so changes made elsewhere appear here too.
 */
#include "ui/settings/words/SnippetsTab.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextDocument>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "ui/settings/Symbol.h"
#include "ui/settings/words/WordsSheet.h"

namespace sayloom {
namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// Grows with its text from 44 to 120 points.
void fitEditor(QPlainTextEdit* editor) {
  // At least one line is counted, even for an empty document. For example, 3 lines with a line
  // spacing of 16 and a margin of 4 give 48 + 8 + 6 = 62. An empty editor gives 16 + 8 + 6 = 30,
  // which the clamp raises to 44.
  int lines = std::max(1, editor->document()->lineCount());
  int height = lines * editor->fontMetrics().lineSpacing() + 2 * static_cast<int>(editor->document()->documentMargin()) + 6;
  editor->setFixedHeight(std::clamp(height, 44, 120));
}

}  // namespace

// The model and settings_ are built on the same AppSettings, so a write through the model reaches
// the subscription below.
SnippetsTab::SnippetsTab(AppSettings& settings, QWidget* parent)
    : QWidget(parent), model_(settings), settings_(settings) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(8, 8, 8, 8);
  column->setSpacing(8);
  explainer_ = new QLabel(q(SnippetsTabModel::explainer()));
  explainer_->setWordWrap(true);
  explainer_->setFont(settingsstyle::font(settingsstyle::TextStyle::caption));
  QPalette p = explainer_->palette();
  p.setColor(QPalette::WindowText, settingsstyle::secondary(p));
  explainer_->setPalette(p);
  column->addWidget(explainer_);
  auto* rowsArea = new QWidget;
  rowsLayout_ = new QVBoxLayout(rowsArea);
  rowsLayout_->setContentsMargins(0, 0, 0, 0);
  rowsLayout_->setSpacing(8);
  column->addWidget(rowsArea);
  // The icon is tinted with the button text colour the palette has at construction.
  add_ = new QPushButton(QIcon(wordsSymbol("plus", 12, palette().color(QPalette::ButtonText))),
                         q(SnippetsTabModel::addTitle()));
  add_->setAutoDefault(false);
  column->addWidget(add_, 0, Qt::AlignLeft);

  // The new snippet has a new id, so refresh finds the ids changed and rebuilds the rows.
  connect(add_, &QPushButton::clicked, this, [this] {
    model_.add();
    refresh();
  });
  // The subscription is kept in a member, so it lives as long as the tab.
  settingsChanges_ = settings_.subscribe([this](const AppSettings::Snapshot&) { refresh(); });
  refresh();
}

void SnippetsTab::refresh() {
  auto snippets = model_.snippets();
  // Rows count as the same only if the count and every id match in order. Any insertion, removal
  // or reordering leads to a rebuild.
  bool sameRows = snippets.size() == rows_.size() &&
                  std::equal(snippets.begin(), snippets.end(), rows_.begin(),
                             [](const Snippet& s, const Row& r) { return s.id == r.id; });
  if (!sameRows) {
    rebuild(snippets);
    return;
  }
  // Same rows: only a text changed elsewhere is written into its widget.
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    auto& row = rows_[i];
    // Each widget is written only when its text differs, so a row the user is typing in keeps its
    // caret.
    if (row.trigger->text() != q(snippets[i].trigger)) {
      QSignalBlocker block(row.trigger);
      row.trigger->setText(q(snippets[i].trigger));
    }
    if (row.text->toPlainText() != q(snippets[i].text)) {
      // The blocker stops textChanged from writing the same text back to the model during the
      // update.
      QSignalBlocker block(row.text);
      row.text->setPlainText(q(snippets[i].text));
      fitEditor(row.text);
    }
  }
}

void SnippetsTab::rebuild(const std::vector<Snippet>& snippets) {
  // Only counted here, so rebuilds() tells callers how many times rows were replaced.
  ++rebuilds_;
  // A row may be going from its own delete button's click: deleted later.
  for (auto& row : rows_) {
    rowsLayout_->removeWidget(row.widget);
    // Hiding at once keeps the old row from showing until deleteLater removes it.
    row.widget->hide();
    row.widget->deleteLater();
  }
  // Only the stored pointers are dropped here; the widgets themselves are deleted later.
  rows_.clear();
  for (const auto& snippet : snippets) {
    rows_.push_back(makeRow(snippet));
    // Adding the widget to rowsLayout_ reparents it into the rows area.
    rowsLayout_->addWidget(rows_.back().widget);
  }
}

SnippetsTab::Row SnippetsTab::makeRow(const Snippet& snippet) {
  Row row;
  row.id = snippet.id;
  row.widget = new QWidget;
  auto* line = new QHBoxLayout(row.widget);
  line->setContentsMargins(0, 0, 0, 0);
  line->setAlignment(Qt::AlignTop);
  row.trigger = new QLineEdit(q(snippet.trigger));
  row.trigger->setFixedWidth(160);
  row.trigger->setPlaceholderText(q(SnippetsTabModel::triggerPlaceholder()));
  line->addWidget(row.trigger, 0, Qt::AlignTop);
  row.text = new QPlainTextEdit(q(snippet.text));
  row.text->setFont(settingsstyle::font(settingsstyle::TextStyle::body));
  QColor outline = settingsstyle::secondary(palette());
  // The outline is the secondary colour at 30% opacity.
  outline.setAlphaF(0.3);
  row.text->setStyleSheet(QStringLiteral("QPlainTextEdit { border: 1px solid %1; border-radius: 4px; }")
                              .arg(outline.name(QColor::HexArgb)));
  fitEditor(row.text);
  line->addWidget(row.text, 1, Qt::AlignTop);
  row.remove = new QToolButton;
  row.remove->setAutoRaise(true);
  row.remove->setIcon(QIcon(wordsSymbol("minus.circle", 16, palette().color(QPalette::ButtonText))));
  row.remove->setToolTip(q(SnippetsTabModel::deleteHelp()));
  line->addWidget(row.remove, 0, Qt::AlignTop);

  // The handlers capture the id by value, so each one addresses its snippet by id rather than by
  // position. This still holds after rows_ reallocates or is rebuilt.
  const std::string id = snippet.id;
  // textEdited fires only on user edits, never on the setText calls made in refresh.
  connect(row.trigger, &QLineEdit::textEdited, this,
          [this, id](const QString& text) { model_.setTrigger(id, text.toStdString()); });
  QPlainTextEdit* editor = row.text;
  // The height is refitted before the model is written, so the editor grows as the user types.
  connect(editor, &QPlainTextEdit::textChanged, this, [this, id, editor] {
    fitEditor(editor);
    model_.setText(id, editor->toPlainText().toStdString());
  });
  // After removal the ids differ, so refresh rebuilds, and this row's widget is deleted later.
  connect(row.remove, &QToolButton::clicked, this, [this, id] {
    model_.remove(id);
    refresh();
  });
  return row;
}

}  // namespace sayloom
