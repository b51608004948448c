/*
 * Tests CloudflareSetupSession: parsing the callback link that ends a setup, the texts and start
 * address it shows, and the sign-in lifecycle. parseCallback accepts only the cloudflare callback
 * link whose fragment carries an allowed worker address and a key of exactly 32 characters;
 * queryItems and queryValue do the splitting and decoding beneath it. The sign-in tests drive run,
 * complete and cancel on a main queue that runs only when pumped and a clock that moves only when
 * advanced, so timeouts fire exactly where the test says. Every run ends by calling its completion
 * once, with a connection or with nothing.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/CloudflareSetupSession.h"
#include "platform/desktop/UrlOpener.h"
#include "platform/store/Defaults.h"
#include "platform/text/Url.h"
#include "support/TempHome.h"
#include "support/TestSupport.h"
#include "support/platform/FakeUrlOpener.h"

namespace sayloom {
namespace {

using Connection = CloudflareSetupSession::Connection;

const std::string kWorker = "https://sayloom-ai.someone.workers.dev";
// kWorker percent-encoded as a query component, the usual form inside the callback.
const std::string kWorkerArg = "https%3A%2F%2Fsayloom-ai.someone.workers.dev";
// 32 ASCII characters, the one accepted key length; kKey31 is one short.
const std::string kKey32 = "0123456789abcdefghijklmnopqrstuv";
const std::string kKey31 = kKey32.substr(0, 31);

// Puts the items in the fragment after #, which is where parseCallback reads them; the same items
// as a query are rejected.
std::string link(const std::string& fragment) { return "sayloom://cloudflare#" + fragment; }

TEST(CloudflareCallbackTest, AcceptsOnlyTheCallbackLinkItsRulesAllow) {
  std::string han32, han31;
  // Each of these characters takes three UTF-8 bytes, so han32 is 96 bytes but 32 characters. The
  // length rule counts characters, not bytes.
  for (int i = 0; i < 32; ++i) han32 += "密";
  for (int i = 0; i < 31; ++i) han31 += "密";
  struct Row {
    std::string name;
    std::string url;
    std::optional<Connection> expected;
  };
  // Decoded values keep spaces and '+' as written, and only the first worker and key items count.
  // Any control character in the key, including tab, LF, NUL, DEL or C1 NEL, rejects the link. A
  // plain space after the worker disappears in worker normalisation.
  const std::vector<Row> rows = {
      {"plain", link("worker=" + kWorkerArg + "&key=" + kKey32), Connection{kWorker, kKey32}},
      {"unencoded worker", link("worker=" + kWorker + "&key=" + kKey32), Connection{kWorker, kKey32}},
      {"key of 31 characters", link("worker=" + kWorkerArg + "&key=" + kKey31), std::nullopt},
      {"32 characters, not bytes", link("worker=" + kWorkerArg + "&key=" + Url::percentEncodeQueryComponent(han32)),
       Connection{kWorker, han32}},
      {"31 characters of 3 bytes", link("worker=" + kWorkerArg + "&key=" + Url::percentEncodeQueryComponent(han31)),
       std::nullopt},
      {"spaces around the key stay", link("worker=" + kWorkerArg + "&key=%20" + kKey32 + "%20%20"),
       Connection{kWorker, " " + kKey32 + "  "}},
      {"'+' is no space", link("worker=" + kWorkerArg + "&key=+" + kKey32), Connection{kWorker, "+" + kKey32}},
      {"capitals, path and query",
       link("worker=https%3A%2F%2FSayloom-AI.SomeOne.Workers.DEV%2Fsetup%3Fdone%3D1&key=" + kKey32),
       Connection{kWorker, kKey32}},
      {"order key, worker", link("key=" + kKey32 + "&worker=" + kWorkerArg), Connection{kWorker, kKey32}},
      {"other items ignored", link("state=x&worker=" + kWorkerArg + "&flag&key=" + kKey32),
       Connection{kWorker, kKey32}},
      {"second key ignored", link("worker=" + kWorkerArg + "&key=" + kKey32 + "&key=short"),
       Connection{kWorker, kKey32}},
      {"first key counts", link("worker=" + kWorkerArg + "&key=short&key=" + kKey32), std::nullopt},
      {"http worker", link("worker=http%3A%2F%2Fsayloom-ai.someone.workers.dev&key=" + kKey32), std::nullopt},
      {"wrong prefix", link("worker=https%3A%2F%2Fsayloom.someone.workers.dev&key=" + kKey32), std::nullopt},
      {"foreign domain", link("worker=https%3A%2F%2Fsayloom-ai.someone.example.com&key=" + kKey32), std::nullopt},
      {"no fragment", "sayloom://cloudflare?worker=" + kWorkerArg + "&key=" + kKey32, std::nullopt},
      {"empty fragment", "sayloom://cloudflare#", std::nullopt},
      {"no worker", link("key=" + kKey32), std::nullopt},
      {"empty worker", link("worker=&key=" + kKey32), std::nullopt},
      {"no key", link("worker=" + kWorkerArg), std::nullopt},
      {"key without value", link("worker=" + kWorkerArg + "&key"), std::nullopt},
      {"other host", "sayloom://keys#worker=" + kWorkerArg + "&key=" + kKey32, std::nullopt},
      {"other scheme", "https://cloudflare#worker=" + kWorkerArg + "&key=" + kKey32, std::nullopt},
      {"bad escape", link("worker=" + kWorkerArg + "&key=" + kKey32 + "%zz"), std::nullopt},
      {"CR in the key", link("worker=" + kWorkerArg + "&key=" + kKey32 + "%0D"), std::nullopt},
      {"LF in the key", link("worker=" + kWorkerArg + "&key=" + kKey32 + "%0A"), std::nullopt},
      {"NUL in the key", link("worker=" + kWorkerArg + "&key=" + kKey32 + "%00"), std::nullopt},
      {"DEL in the key", link("worker=" + kWorkerArg + "&key=" + kKey32 + "%7F"), std::nullopt},
      {"C1 in the key", link("worker=" + kWorkerArg + "&key=" + kKey32 + "%C2%85"), std::nullopt},
      {"tab in the key", link("worker=" + kWorkerArg + "&key=%09" + kKey32), std::nullopt},
      {"LF after the worker", link("worker=" + kWorkerArg + "%0A&key=" + kKey32), std::nullopt},
      {"blank after the worker", link("worker=" + kWorkerArg + "%20&key=" + kKey32), Connection{kWorker, kKey32}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto got = CloudflareSetupSession::parseCallback(row.url);
    // ASSERT rather than EXPECT, so a value that is absent is never dereferenced below.
    ASSERT_EQ(got.has_value(), row.expected.has_value());
    if (got) {
      EXPECT_EQ(*got, *row.expected);
    }
  }
}

TEST(CloudflareCallbackTest, QueryValueTakesTheFirstItemAndGivesEmptyWithoutOne) {
  // An item without '=' gets an empty value, only the first '=' splits name from value, and
  // escapes decode as UTF-8.
  auto items = CloudflareSetupSession::queryItems("a=1&b&a=2&c=%E4%BD%A0&d=x=y");
  ASSERT_TRUE(items);
  EXPECT_EQ(queryValue("a", *items), "1");
  EXPECT_EQ(queryValue("b", *items), "");
  EXPECT_EQ(queryValue("c", *items), "你");
  EXPECT_EQ(queryValue("d", *items), "x=y");
  EXPECT_EQ(queryValue("missing", *items), "");
  EXPECT_EQ(queryValue("a", {}), "");
  // %FF alone is not valid UTF-8, so the whole item list is rejected, not just that item.
  EXPECT_FALSE(CloudflareSetupSession::queryItems("a=%FF"));  // not UTF-8
}

class CloudflareTextsTest : public test::TempHomeTest {};

TEST_F(CloudflareTextsTest, ConfirmationNamesTheWorkerHostInBothLanguages) {
  // With interfaceLanguage set to en the English texts are chosen; once the key is removed, this
  // setup gets the Chinese texts.
  Defaults::standard().setString("interfaceLanguage", "en");
  auto en = CloudflareSetupSession::confirmationTexts(kWorker);
  EXPECT_EQ(en.title, "Connect Sayloom to your Cloudflare?");
  EXPECT_EQ(en.message,
            "Speech and cleanup will go to sayloom-ai.someone.workers.dev, the Worker the setup just made in your "
            "own Cloudflare account. Only if you started that setup.");
  EXPECT_EQ(en.confirm, "Connect");
  EXPECT_EQ(en.cancel, "Cancel");

  Defaults::standard().remove("interfaceLanguage");
  auto zh = CloudflareSetupSession::confirmationTexts(kWorker);
  EXPECT_EQ(zh.title, "把Sayloom接到你的 Cloudflare？");
  EXPECT_EQ(zh.message,
            "语音识别和润色将交给 sayloom-ai.someone.workers.dev——刚才开通时在你自己的 Cloudflare "
            "账户里建的那个小程序。只有你刚刚亲自开通过，才点连接。");
  EXPECT_EQ(zh.confirm, "连接");
  EXPECT_EQ(zh.cancel, "取消");

  // Without a host the whole text is named.
  EXPECT_NE(CloudflareSetupSession::confirmationTexts("no-host").message.find("交给 no-host——"), std::string::npos);
}

TEST(CloudflareStartTest, StartAddressIsTheRelayOfTheBuild) {
  // SAYLOOM_TEST_RELAY_HOST is the relay host the test build is configured with; the start address
  // is that host over https with a fixed path and no query.
  EXPECT_EQ(CloudflareSetupSession::startURL(), std::string("https://") + SAYLOOM_TEST_RELAY_HOST + "/oauth/sayloom");
  auto url = Url::parse(CloudflareSetupSession::startURL());
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme, "https");
  EXPECT_FALSE(url->query);
}

// A sign-in on a pumped main queue and a fake clock, with an opener that records.
class CloudflareSignInTest : public ::testing::Test {
 protected:
  // clock and main are declared before session, so they exist when the session schedules its
  // timeout and outlive it, because members are destroyed in reverse order.
  test::ScopedFakeClock clock;
  test::ScopedMainQueue main;
  test::Installed<UrlOpener, FakeUrlOpener> opener;
  CloudflareSetupSession session;
  const std::string good = link("worker=" + kWorkerArg + "&key=" + kKey32);

  struct Result {
    int calls = 0;
    std::optional<Connection> connection;
  };
  // Counts completion calls so tests can prove each run ends exactly once. The lambda holds result
  // by reference, so result must outlive the run.
  CloudflareSetupSession::Completion recordInto(Result& result) {
    return [&result](std::optional<Connection> c) {
      ++result.calls;
      result.connection = std::move(c);
    };
  }
};

TEST_F(CloudflareSignInTest, OpensTheStartAddressAndTakesTheFirstAcceptableLink) {
  Result result;
  session.run(recordInto(result));
  // run opens the start address once through the installed opener, then waits.
  EXPECT_EQ(opener->opened(), std::vector<std::string>{CloudflareSetupSession::startURL()});
  EXPECT_TRUE(session.isPending());

  // A short key and a link to another host both return false and do not end the sign-in.
  EXPECT_FALSE(session.complete(link("worker=" + kWorkerArg + "&key=" + kKey31)));
  EXPECT_FALSE(session.complete("sayloom://keys?d=e30"));
  EXPECT_TRUE(session.isPending());  // failing links leave it pending
  EXPECT_EQ(result.calls, 0);

  EXPECT_TRUE(session.complete(good));
  EXPECT_EQ(result.calls, 1);
  EXPECT_EQ(result.connection, (Connection{kWorker, kKey32}));
  EXPECT_FALSE(session.isPending());
  EXPECT_FALSE(session.complete(good));  // nothing pending any more

  // Going past twice the timeout and pumping the queue shows that no timeout call arrives after
  // completion.
  clock->advance(CloudflareSetupSession::signInTimeout * 2);
  main->runUntilIdle();
  EXPECT_EQ(result.calls, 1);  // the timeout died with the sign-in
}

TEST_F(CloudflareSignInTest, CancelANewerRunOrTenMinutesEndItWithNothing) {
  Result cancelled;
  session.run(recordInto(cancelled));
  // cancel ends the run at once, and the completion gets an empty result.
  session.cancel();
  EXPECT_EQ(cancelled.calls, 1);
  EXPECT_FALSE(cancelled.connection);
  EXPECT_FALSE(session.isPending());
  session.cancel();  // nothing pending: nothing happens
  EXPECT_EQ(cancelled.calls, 1);

  Result replaced, newer;
  session.run(recordInto(replaced));
  // Starting a run while one is pending ends the old one with nothing. The old run has used 300 s,
  // but the new run's timer starts fresh.
  clock->advance(Duration(300));
  session.run(recordInto(newer));
  EXPECT_EQ(replaced.calls, 1);
  EXPECT_FALSE(replaced.connection);
  EXPECT_TRUE(session.isPending());

  // The newer one has its own ten minutes; the first one's timer is gone.
  clock->advance(Duration(599));
  main->runUntilIdle();
  EXPECT_EQ(newer.calls, 0);
  clock->advance(Duration(1));
  main->runUntilIdle();
  EXPECT_EQ(newer.calls, 1);
  EXPECT_FALSE(newer.connection);
  EXPECT_FALSE(session.isPending());
  EXPECT_EQ(replaced.calls, 1);
  EXPECT_FALSE(session.complete(good));
}

TEST_F(CloudflareSignInTest, AStartAddressThatCannotBeOpenedEndsAtOnce) {
  // When the opener reports failure, run completes with nothing before it returns, so no sign-in
  // is left pending.
  opener->setSucceeds(false);
  Result result;
  session.run(recordInto(result));
  EXPECT_EQ(result.calls, 1);
  EXPECT_FALSE(result.connection);
  EXPECT_FALSE(session.isPending());
  EXPECT_FALSE(session.complete(good));
}

}  // namespace
}  // namespace sayloom
