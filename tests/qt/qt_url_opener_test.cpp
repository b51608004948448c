/*
 * Tests QtUrlOpener against a receiver registered as the https handler in QDesktopServices, so an
 * accepted address is recorded instead of being opened. Malformed and relative text is refused and
 * never reaches the receiver.
 */
#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QGuiApplication>
#include <QObject>
#include <QUrl>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/qt/QtUrlOpener.h"

namespace sayloom {
namespace {

// Stands in for the browser: QDesktopServices hands it what it would open.
class Receiver : public QObject {
  Q_OBJECT
 public:
  std::vector<std::string> opened;
  Q_INVOKABLE void open(const QUrl& url) { opened.push_back(url.toString(QUrl::FullyEncoded).toStdString()); }
};

TEST(QtUrlOpenerTest, HandsAbsoluteAddressesToTheDesktopAndRefusesOthers) {
  // The offscreen platform lets QGuiApplication start without a display.
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  int argc = 1;
  char name[] = "qt_url_opener";
  char* argv[] = {name, nullptr};
  QGuiApplication app(argc, argv);
  Receiver receiver;
  QDesktopServices::setUrlHandler("https", &receiver, "open");

  QtUrlOpener opener;
  EXPECT_TRUE(opener.open("https://setup.example.com/oauth/sayloom"));
  EXPECT_FALSE(opener.open("not an address"));
  EXPECT_FALSE(opener.open("/oauth/sayloom"));
  EXPECT_EQ(receiver.opened, std::vector<std::string>{"https://setup.example.com/oauth/sayloom"});
  // Unregistered before the receiver is destroyed at the end of the scope.
  QDesktopServices::unsetUrlHandler("https");
}

}  // namespace
}  // namespace sayloom

#include "qt_url_opener_test.moc"
