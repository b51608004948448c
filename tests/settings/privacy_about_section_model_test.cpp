// The Privacy & Data and About pages without widgets: which endpoints the
// settings give (none, a loopback one that gets no row, real services), the
// texts and links in both languages, and the version line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/AIConsentRequests.h"
#include "core/AIConsentRowsModel.h"
#include "core/BuildVersion.h"
#include "platform/desktop/UrlOpener.h"
#include "settings/AboutSectionModel.h"
#include "settings/PrivacySectionModel.h"
#include "support/SettingsFixture.h"
#include "support/platform/FakeUrlOpener.h"

namespace sayloom {
namespace {

using AIConsent::Role;

// Puts in a fake opener that records each address it is asked to open.
class PrivacySectionModelTest : public test::SettingsFixture {
 protected:
  test::Installed<UrlOpener, FakeUrlOpener> opener;
};

// Settings change after the model is built, and each later call reflects them. On-device speech
// with no backup and no cleanup sends nothing. A loopback server means sendsNothing is false but
// gives no consent row. Speech and cleanup at one host give two endpoints, speech first, merged
// into one row holding both roles.
TEST_F(PrivacySectionModelTest, EndpointsFollowTheSettings) {
  auto& settings = AppSettings::shared();
  PrivacySectionModel model(settings);
  settings.setSttEngineType(STTEngineType::apple);
  settings.setSttBackupEnabled(false);
  settings.setLlmEnabled(false);
  EXPECT_TRUE(model.sendsNothing()) << "on-device speech, no backup, no cleanup";

  // A speech server on this computer: something is "sent", but to no service with a row.
  settings.setSttEngineType(STTEngineType::cloud);
  settings.setSttEndpoint("http://127.0.0.1:9000/v1/audio/transcriptions");
  ASSERT_FALSE(model.sendsNothing());
  // The loopback endpoint exists but yields no consent row.
  EXPECT_TRUE(AIConsentRowsModel::items(model.endpoints()).empty());

  // Speech and cleanup at one service: one row for both roles.
  settings.setSttEndpoint("https://api.groq.com/openai/v1/audio/transcriptions");
  settings.setLlmEnabled(true);
  settings.setLlmBaseURL("https://api.groq.com/openai/v1");
  auto endpoints = model.endpoints();
  ASSERT_EQ(endpoints.size(), 2u);
  EXPECT_EQ(endpoints[0].role, Role::speech);
  EXPECT_EQ(endpoints[1].role, Role::text);
  auto items = AIConsentRowsModel::items(endpoints);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].row.request.roles, (std::vector<Role>{Role::speech, Role::text}));
}

// Each case either stores a language or removes the stored key. With no key the expected texts and
// link are the Chinese ones. openPrivacyPolicy is expected to open that language's address.
TEST_F(PrivacySectionModelTest, TextsAndThePolicyLinkInEachLanguage) {
  struct Case {
    const char* language;  // nullptr: none stored
    std::string nothing, title, url;
  };
  for (const Case& c : std::vector<Case>{
           {"en", "Nothing leaves this computer: speech is recognized here, and no cleanup is on.", "Privacy policy",
            "https://corvane.com/en/sayloom/privacy"},
           {"zh", "此刻，一字一声都不离这台电脑：在本机识别，也未开润色。", "隐私政策",
            "https://corvane.com/zh/sayloom/privacy"},
           {nullptr, "此刻，一字一声都不离这台电脑：在本机识别，也未开润色。", "隐私政策",
            "https://corvane.com/zh/sayloom/privacy"},
       }) {
    SCOPED_TRACE(c.language ? c.language : "(none)");
    if (c.language) {
      language(c.language);
    } else {
      Defaults::standard().remove("interfaceLanguage");
    }
    EXPECT_EQ(PrivacySectionModel::nothingLeavesText(), c.nothing);
    EXPECT_EQ(PrivacySectionModel::privacyPolicyTitle(), c.title);
    EXPECT_EQ(PrivacySectionModel::privacyPolicyURL(), c.url);
    // The footnote comes from the shared consent text in both languages.
    EXPECT_EQ(PrivacySectionModel::footnote(), AIConsent::settingsFootnote());
    EXPECT_TRUE(PrivacySectionModel::openPrivacyPolicy());
    EXPECT_EQ(opener->opened().back(), c.url);
  }
  language("en");
  EXPECT_EQ(PrivacySectionModel::groupLabel(), (GroupLabel{"Data sent to AI", "hand.raised"}));
}

// The product name and website stay the same across languages, while the motto and the version
// label change. A missing or empty version shows a dash.
TEST_F(PrivacySectionModelTest, AboutTextsOnlyTheMottoAndLabelChangeWithTheLanguage) {
  struct Case {
    const char* language;
    std::string motto, version, noVersion;
  };
  for (const Case& c : std::vector<Case>{
           {"en", "Speak, and it's written.", "Version 2.5.1", "Version —"},
           {"zh", "言出，即成文", "版本 2.5.1", "版本 —"},
       }) {
    SCOPED_TRACE(c.language);
    language(c.language);
    EXPECT_EQ(AboutSectionModel::productName(), "Sayloom");
    EXPECT_EQ(AboutSectionModel::motto(), c.motto);
    EXPECT_EQ(AboutSectionModel::versionText("2.5.1"), c.version);
    EXPECT_EQ(AboutSectionModel::versionText(std::nullopt), c.noVersion);
    EXPECT_EQ(AboutSectionModel::versionText(""), c.noVersion);
    EXPECT_EQ(AboutSectionModel::websiteText(), "corvane.com");
    EXPECT_EQ(AboutSectionModel::websiteURL(), "https://corvane.com/");
  }
  EXPECT_TRUE(AboutSectionModel::openWebsite());
  EXPECT_EQ(opener->opened(), std::vector<std::string>{"https://corvane.com/"});
}

// Compares the built-in version with a value the test build defines.
TEST(BuildVersion, IsTheProjectVersion) { EXPECT_EQ(BuildVersion::version, SAYLOOM_TEST_VERSION); }

}  // namespace
}  // namespace sayloom
