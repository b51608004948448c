/*
 * Builds the Privacy card once and afterwards only switches what is visible. refresh() asks the
 * model for the endpoints the current settings send to. It then shows either the consent rows with
 * their footnote or the nothing-leaves line, and hands the endpoints to the rows view. It runs
 * once at construction and again on each settings change, through the subscription held in
 * settingsChanges_.
 */
#include "ui/settings/PrivacySection.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/consent/AIConsentRowsView.h"
#include "ui/settings/GlassGroupBox.h"
#include "ui/settings/Symbol.h"

namespace sayloom {
namespace {

using namespace settingsstyle;

QString q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

PrivacySection::PrivacySection(AppSettings& settings, AIConsentPrompter& prompter, QWidget* parent)
    : QWidget(parent), model_(settings) {
  auto* box = GlassGroupBox::fill(this, PrivacySectionModel::groupLabel());
  auto* inner = new QWidget;
  auto* column = new QVBoxLayout(inner);
  column->setContentsMargins(8, 8, 8, 8);
  column->setSpacing(8);
  box->content()->addWidget(inner);

  nothingLeaves_ = new QLabel(q(PrivacySectionModel::nothingLeavesText()));
  nothingLeaves_->setWordWrap(true);
  nothingLeaves_->setFont(settingsstyle::font(TextStyle::body));
  column->addWidget(nothingLeaves_);
  // Starts with no endpoints; the refresh() at the end of the constructor fills it.
  rows_ = new AIConsentRowsView({}, prompter);
  column->addWidget(rows_);
  footnote_ = new QLabel(q(PrivacySectionModel::footnote()));
  footnote_->setWordWrap(true);
  footnote_->setFont(settingsstyle::font(TextStyle::caption));
  QPalette dim = footnote_->palette();
  dim.setColor(QPalette::WindowText, secondary(dim));
  footnote_->setPalette(dim);
  column->addWidget(footnote_);

  policy_ = new QPushButton(q(PrivacySectionModel::privacyPolicyTitle()));
  policy_->setObjectName(QStringLiteral("privacyPolicyLink"));
  policy_->setFlat(true);
  policy_->setFont(settingsstyle::font(TextStyle::caption));
  policy_->setCursor(Qt::PointingHandCursor);
  QPalette accent = policy_->palette();
  accent.setColor(QPalette::ButtonText, accent.color(QPalette::Link));
  policy_->setPalette(accent);
  // With no privacy-policy URL the link stays in the layout but is disabled.
  policy_->setEnabled(PrivacySectionModel::privacyPolicyURL().has_value());
  column->addWidget(policy_, 0, Qt::AlignLeft);
  connect(policy_, &QPushButton::clicked, this, [] { PrivacySectionModel::openPrivacyPolicy(); });

  // The callback checks the QPointer, so a notification that arrives after the section is
  // destroyed does nothing.
  QPointer<PrivacySection> self(this);
  settingsChanges_ = settings.subscribe([self](const AppSettings::Snapshot&) {
    if (self) self->refresh();
  });
  refresh();
}

void PrivacySection::refresh() {
  auto endpoints = model_.endpoints();
  bool nothing = endpoints.empty();
  nothingLeaves_->setVisible(nothing);
  rows_->setVisible(!nothing);
  footnote_->setVisible(!nothing);
  // Endpoints are handed over even when the list is empty, so the hidden rows view does not keep
  // the previous list.
  rows_->setEndpoints(std::move(endpoints));
}

}  // namespace sayloom
