#pragma once
// Draws the rows of the history list: a session (application name, entry
// count in a capsule, summary in at most two lines, start time) and a search
// result (the final text in at most two lines, application name and time).
// Day headers are left to the default drawing.
#include <QStyledItemDelegate>

namespace sayloom {

class SessionRow : public QStyledItemDelegate {
  Q_OBJECT

 public:
  enum Role {
    kindRole = Qt::UserRole + 1,  // RowKind
    sessionIDRole,
    nameRole,
    countRole,
    summaryRole,  // empty: no summary line
    timeRole,
    textRole,  // a search result's final text
  };
  enum RowKind { header = 0, session = 1, result = 2 };

  using QStyledItemDelegate::QStyledItemDelegate;

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  // Height of `text` wrapped to `width` in `font`, at most two lines.
  static int twoLineHeight(const QFont& font, const QString& text, int width);
};

}  // namespace sayloom
