#pragma once
// The soft backdrop behind every settings page: a plain ground and three
// large blurred colour spots (backdropSpec). The blur is worked on a small
// copy of the area and kept until the size or the appearance changes; the
// appearance is dark when the palette's window colour is dark, and a palette
// change repaints at once.
#include <QImage>
#include <QWidget>

namespace sayloom {

class GlassBackdrop : public QWidget {
  Q_OBJECT

 public:
  explicit GlassBackdrop(QWidget* parent = nullptr);

  bool isDark() const;
  // The backdrop at `size`, drawn from scratch.
  static QImage render(QSize size, bool dark);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  QImage cache_;
  QSize cachedSize_;
  bool cachedDark_ = false;
};

}  // namespace sayloom
