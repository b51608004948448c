#pragma once
// The About page: one card with the product's name, its motto, its version
// (the application's version, "—" when it has none) and a link to the
// maker's web site.
#include <QWidget>

#include <optional>
#include <string>

class QLabel;
class QPushButton;

namespace sayloom {

class AboutSection : public QWidget {
  Q_OBJECT

 public:
  // The running application's version, nullopt when it has none.
  static std::optional<std::string> applicationVersion();

  explicit AboutSection(std::optional<std::string> version = applicationVersion(), QWidget* parent = nullptr);

  QLabel* nameLabel() const { return name_; }
  QLabel* mottoLabel() const { return motto_; }
  QLabel* versionLabel() const { return version_; }
  QPushButton* websiteLink() const { return website_; }

 private:
  QLabel* name_ = nullptr;
  QLabel* motto_ = nullptr;
  QLabel* version_ = nullptr;
  QPushButton* website_ = nullptr;
};

}  // namespace sayloom
