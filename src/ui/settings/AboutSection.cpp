/*
 * Builds the About card as one GlassGroupBox filled into this widget, holding a zero-margin column
 * six pixels apart: the product name in title type, the motto in the palette's secondary colour,
 * the version text in caption type and a left-aligned link button. Every text comes from
 * AboutSectionModel. The version passed to the constructor, by default read from QCoreApplication
 * by applicationVersion, goes through AboutSectionModel::versionText. Clicking the link calls
 * AboutSectionModel::openWebsite.
 */
#include "ui/settings/AboutSection.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "settings/AboutSectionModel.h"
#include "ui/settings/GlassGroupBox.h"
#include "ui/settings/SettingsControls.h"
#include "ui/settings/Symbol.h"

namespace sayloom {
namespace {

using namespace settingsstyle;

// Converts the model's std::string to a QString, treating the bytes as UTF-8.
QString q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

std::optional<std::string> AboutSection::applicationVersion() {
  QString version = QCoreApplication::applicationVersion();
  // An empty application version becomes nullopt, so the model's versionText decides what to show
  // rather than a blank label.
  if (version.isEmpty()) return std::nullopt;
  return version.toStdString();
}

AboutSection::AboutSection(std::optional<std::string> version, QWidget* parent) : QWidget(parent) {
  // The card's content() layout receives a single inner widget, and every row is added to that
  // widget's column.
  auto* box = GlassGroupBox::fill(this, std::nullopt);
  auto* inner = new QWidget;
  auto* column = new QVBoxLayout(inner);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  box->content()->addWidget(inner);

  name_ = new QLabel(q(AboutSectionModel::productName()));
  name_->setFont(settingsstyle::font(TextStyle::title));
  column->addWidget(name_);
  motto_ = new QLabel(q(AboutSectionModel::motto()));
  // The motto's palette is copied and its WindowText is replaced with the secondary colour derived
  // from it, so only this label is dimmed.
  QPalette dim = motto_->palette();
  dim.setColor(QPalette::WindowText, secondary(dim));
  motto_->setPalette(dim);
  column->addWidget(motto_);
  version_ = new QLabel(q(AboutSectionModel::versionText(version)));
  // Plain text makes a version string that contains markup characters show literally instead of
  // being parsed as rich text.
  version_->setTextFormat(Qt::PlainText);
  version_->setFont(settingsstyle::font(TextStyle::caption));
  column->addWidget(version_);
  website_ = new LinkButton(q(AboutSectionModel::websiteText()));
  website_->setObjectName(QStringLiteral("websiteLink"));
  website_->setFont(settingsstyle::font(TextStyle::caption));
  column->addWidget(website_, 0, Qt::AlignLeft);
  // The lambda captures nothing, and with this section as its context the connection ends when the
  // section is destroyed.
  connect(website_, &QPushButton::clicked, this, [] { AboutSectionModel::openWebsite(); });
}

}  // namespace sayloom
