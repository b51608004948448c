#pragma once
// The permissions card at the top of the General page: one row per
// permission with its state, refreshed when the section comes on screen,
// when any application becomes active and when our window is activated.
#include <QWidget>

#include <memory>

#include "settings/PermissionsSectionModel.h"

class QVBoxLayout;

namespace sayloom {

class PermissionsSection : public QWidget {
  Q_OBJECT

 public:
  explicit PermissionsSection(PlatformCapabilities capabilities = PlatformCapabilities::current(),
                              QWidget* parent = nullptr);
  ~PermissionsSection() override;

  PermissionsSectionModel& model() { return model_; }
  // The row widgets, in order (rebuilt when a state changes).
  QList<QWidget*> rowWidgets() const;

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void rebuildRows();

  PermissionsSectionModel model_;
  QVBoxLayout* rows_ = nullptr;
  QWidget* watchedWindow_ = nullptr;
};

}  // namespace sayloom
