#pragma once
// The privacy page's list of services: one switch per host the current
// settings would send to, with the service's name and its status text under
// it. A switch is on only while every role of the host is allowed; turning
// it on asks again through the consent window, turning it off refuses at
// once. Redraws on every change of the prompter's question or answer counter.
#include <QWidget>

#include <optional>
#include <vector>

#include "core/AIConsentPrompter.h"
#include "core/AIConsentRowsModel.h"

class QAbstractButton;
class QLabel;
class QVBoxLayout;

namespace sayloom {

class AIConsentRowsView : public QWidget {
  Q_OBJECT

 public:
  explicit AIConsentRowsView(std::vector<AIConsent::Endpoint> endpoints,
                             AIConsentPrompter& prompter = AIConsentPrompter::shared(), QWidget* parent = nullptr);
  ~AIConsentRowsView() override;

  // The settings changed: show the rows of these endpoints.
  void setEndpoints(std::vector<AIConsent::Endpoint> endpoints);
  // Rebuilds the rows from the stored decisions.
  void refresh();

  const std::vector<AIConsentRowsModel::Item>& items() const { return items_; }
  // The switch, name and status of row `index`, in the order of items().
  QAbstractButton* switchAt(int index) const;
  QLabel* nameAt(int index) const;
  QLabel* statusAt(int index) const;

 private:
  struct Drawn {
    QAbstractButton* toggle;
    QLabel* name;
    QLabel* status;
  };

  std::vector<AIConsent::Endpoint> endpoints_;
  AIConsentPrompter& prompter_;
  std::vector<AIConsentRowsModel::Item> items_;
  std::vector<Drawn> drawn_;
  QWidget* list_ = nullptr;
  QVBoxLayout* layout_ = nullptr;
  std::optional<Observable<AIConsentPrompter::Current>::Subscription> currentChanges_;
  std::optional<Observable<int>::Subscription> revisionChanges_;
};

}  // namespace sayloom
