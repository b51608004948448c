/*
 * Checks the key transfer dialog offscreen: its QR image is scaled to eight pixels per module
 * around a quiet zone, and a dialog with stored keys shows the provider line, the instructions and
 * a 280-pixel code. The screenshot of that code is run through zbarimg and must decode back to the
 * model's link. With no keys, the dialog shows only the no-keys text and no code. Each test runs
 * in a temporary home with a fake secure store installed, and the settings in the fixture are
 * shared by the dialog and the test.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPushButton>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "core/AppSettings.h"
#include "core/KeyTransferSheet.h"
#include "platform/qt/QrCode.h"
#include "platform/store/SecureStore.h"
#include "support/OffscreenQt.h"
#include "support/TempHome.h"
#include "support/TestSupport.h"
#include "support/platform/FakeSecureStore.h"
#include "ui/keytransfer/KeyTransferDialog.h"

namespace sayloom {
namespace {

namespace fs = std::filesystem;

// Runs the event loop twenty times for up to 5 ms each, so events posted by show(), such as layout
// and paint, are handled before sizes and children are checked.
void pumpBriefly() {
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// The folder is created if missing; a failed save counts as a test failure but does not stop the
// test, and the path is still returned for decoding.
fs::path screenshot(QWidget& widget, const std::string& name) {
  fs::path dir = SAYLOOM_SCREENSHOT_DIR;
  fs::create_directories(dir);
  fs::path file = dir / name;
  EXPECT_TRUE(widget.grab().save(QString::fromStdString(file.string())));
  return file;
}

// What zbarimg reads from an image: the decoded text of each code, one a line.
std::string zbarRead(const fs::path& image) {
  // The path is quoted for the shell and stderr is dropped. With --raw each decoded text is
  // printed alone on its line, which is why the test compares with the link plus a newline.
  std::string command = "zbarimg --quiet --raw '" + image.string() + "' 2>/dev/null";
  std::unique_ptr<FILE, decltype(&pclose)> pipe(popen(command.c_str(), "r"), &pclose);
  // A failed popen gives the same empty string as an image without any code.
  if (!pipe) return "";
  std::string out;
  // Reads in 512-byte chunks until fread returns 0 at end of output.
  char buffer[512];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe.get())) out.append(buffer, n);
  return out;
}

// Searches all descendants, not just direct children. Returns the first label whose text equals
// the UTF-8 text exactly, or nullptr, which the tests use to prove a label is absent.
QLabel* labelWithText(QWidget& root, const char* text) {
  for (auto* label : root.findChildren<QLabel*>()) {
    if (label->text() == QString::fromUtf8(text)) return label;
  }
  return nullptr;
}

class KeyTransferDialogTest : public test::TempHomeTest {
 protected:
  // Makes sure a QApplication exists before any dialog is built in a test body.
  KeyTransferDialogTest() { test::application(); }

  test::ScopedMainQueue main;
  // The fixture and the install guard hold the same fake, so keys written through SecureStore::set
  // land in it.
  std::shared_ptr<FakeSecureStore> store = std::make_shared<FakeSecureStore>();
  test::Installed<SecureStore, FakeSecureStore> installedStore{store};
  AppSettings settings;
};

TEST_F(KeyTransferDialogTest, CodeImageHasEightPixelsAModuleAndAQuietZone) {
  const std::string text = "sayloom://keys?d=eyJleHBpcmVzIjoxfQ";
  QImage modules = QrCode::modules(text);
  ASSERT_FALSE(modules.isNull());
  // Versions are 21 + 4(v - 1) modules wide, plus four blank modules a side.
  EXPECT_EQ((modules.width() - 2 * QrCode::quietZone - 21) % 4, 0);
  EXPECT_EQ(modules.width(), modules.height());
  // Index 0 is a light module and index 1 a dark one: the corner of the quiet zone is light, and
  // the first module inside it is dark.
  EXPECT_EQ(modules.pixelIndex(0, 0), 0);
  EXPECT_EQ(modules.pixelIndex(QrCode::quietZone, QrCode::quietZone), 1);  // a finder pattern's corner

  QImage image = KeyTransferDialog::qrImage(text);
  // Each module becomes an 8 by 8 pixel block.
  EXPECT_EQ(image.width(), 8 * modules.width());
  EXPECT_EQ(image.height(), 8 * modules.height());
  // Text that does not fit any version gives a null image instead of a partial code.
  EXPECT_TRUE(QrCode::image(std::string(8000, 'x'), 8).isNull());  // more than a code holds
}

TEST_F(KeyTransferDialogTest, ScreenshotOfTheCodeReadsBackAsTheLink) {
  // A token, an account and two keys give the model something to put in its link.
  ASSERT_TRUE(settings.setCloudflareToken("cf-0123456789abcdef0123456789abcdef"));
  settings.setCloudflareAccount("https://sayloom-ai.demo.workers.dev");
  ASSERT_TRUE(SecureStore::set("presetKey.groq", "gsk_fake_0123456789abcdefghij"));
  ASSERT_TRUE(SecureStore::set("llmKey.gemini", "AIzaFake0123456789"));

  KeyTransferDialog dialog(settings);
  dialog.show();
  pumpBriefly();
  ASSERT_TRUE(dialog.model().link());
  ASSERT_NE(dialog.codeLabel(), nullptr);
  EXPECT_EQ(dialog.width(), 360);
  EXPECT_EQ(dialog.codeLabel()->size(), QSize(280, 280));
  // The providers appear in one label, joined by middle dots.
  EXPECT_NE(labelWithText(dialog, "Groq (free tier) \u00b7 Cloudflare (free tier) \u00b7 Gemini"), nullptr);
  EXPECT_NE(labelWithText(dialog, KeyTransferSheet::instructions), nullptr);
  EXPECT_EQ(labelWithText(dialog, KeyTransferSheet::noKeysText), nullptr);
  // Being the default button, Done is the one Enter triggers.
  EXPECT_TRUE(dialog.doneButton()->isDefault());

  fs::path file = screenshot(dialog, "key_transfer_sheet.png");
  EXPECT_EQ(zbarRead(file), *dialog.model().link() + "\n");

  dialog.doneButton()->click();
  // Done accepts the dialog and hides it.
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_FALSE(dialog.isVisible());
}

// The fixture stores no keys here, so the model has no link.
TEST_F(KeyTransferDialogTest, WithoutKeysItSaysSoAndShowsNoCode) {
  KeyTransferDialog dialog(settings);
  dialog.show();
  pumpBriefly();
  EXPECT_EQ(dialog.codeLabel(), nullptr);
  EXPECT_NE(labelWithText(dialog, KeyTransferSheet::noKeysText), nullptr);
  EXPECT_EQ(labelWithText(dialog, KeyTransferSheet::instructions), nullptr);
  EXPECT_EQ(dialog.width(), 360);
  fs::path file = screenshot(dialog, "key_transfer_sheet_empty.png");
  // Empty output means zbarimg found no code in the screenshot.
  EXPECT_EQ(zbarRead(file), "");
}

}  // namespace
}  // namespace sayloom
