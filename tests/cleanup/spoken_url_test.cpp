#include "cleanup/SpokenURL.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sayloom {
namespace {

struct Case {
  std::string spoken;
  std::string written;
};

void expectAll(const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(SpokenURL::normalize(c.spoken), c.written) << c.spoken;
}

TEST(SpokenURLTest, WritesSpokenHostsAndPaths) {
  expectAll({
      {"go to example dot com slash docs", "go to example.com/docs"},
      {"https colon slash slash Example Dot COM", "https://example.com"},
      {"see docs dot example dot io slash api slash v2 now", "see docs.example.io/api/v2 now"},
      {"打开example点com斜杠docs", "打开example.com/docs"},
      {"example点com", "example.com"},
      {"example点io", "example点io"},  // io is no ending spoken with 点
      {"example dot io", "example.io"},
      {"my-site dot com", "my-site.com"},
      {"my dash site dot com", "my-site.com"},
      {"open example dot com and example dot com slash a", "open example.com and example.com/a"},
  });
}

TEST(SpokenURLTest, LeavesWhatIsNoSpokenHost) {
  expectAll({
      {"3 dot 5 percent", "3 dot 5 percent"},
      {"the dot com era", "the dot com era"},
      {"three hundred dot com", "three hundred dot com"},
      {"example.com slash docs", "example.com slash docs"},  // written, not spoken: no path pass
      {"a dot in the text", "a dot in the text"},
      {"", ""},
      {"今天天气很好，我们去公园。", "今天天气很好，我们去公园。"},
      {"version 2.5 is out", "version 2.5 is out"},
  });
}

TEST(SpokenURLTest, WritesCuedAndChineseEmailAddresses) {
  expectAll({
      {"my email is sales dot team at example dot com", "my email is sales.team@example.com"},
      {"sales dot team at example dot com", "sales dot team at example.com"},  // no cue word
      {"email them at example dot com", "email them at example.com"},          // a pronoun is no local part
      {"sales team 艾特 example dot com", "sales team@example.com"},
      {"邮箱是 ann at example dot com", "邮箱是 ann@example.com"},
      {"E-Mail: Ann at Example Dot Com", "E-Mail: Ann@example.com"},
      {"my address is ann at example.org", "my address is ann@example.org"},
      {"ann 艾特 example dot cn", "ann@example.cn"},
      {"ann 艾特 example", "ann 艾特 example"},  // the domain must be written and end in a known ending
  });
}

TEST(SpokenURLTest, SearchesOfLongTextsSeeTheWholeText) {
  expectAll({
      // A Han character is a word character: "slash" right after it is no separator.
      {"中slash example dot com", "中slash example.com"},
      // "ſ" matches "s" when case is ignored.
      {"go to example dot com ſlash docs", "go to example.com/docs"},
      {"打开 example dot com slash a，邮箱是 ann at example dot com；或者 docs dot example dot io slash b dash c。",
       "打开 example.com/a，邮箱是 ann@example.com；或者 docs.example.io/b-c。"},
      {"EMAIL: ann at example dot com, mail to bob at example dot com", "EMAIL: ann@example.com, mail to bob@example.com"},
  });
}

TEST(SpokenURLTest, HelpersWorkOnTheirOwn) {
  EXPECT_EQ(SpokenURL::joinPaths("example.com", "http colon slash slash example.com slash a dash b"),
            "http://example.com/a-b");
  EXPECT_EQ(SpokenURL::joinPaths("example.com", "nothing here"), "nothing here");
  EXPECT_EQ(SpokenURL::rewriteEmails("mail to bob at example.com"), "mail to bob@example.com");
}

TEST(SpokenURLTest, RepairsInvalidUtf8InsteadOfFailing) {
  EXPECT_EQ(SpokenURL::normalize(std::string("\xff go to example dot com")), "\xEF\xBF\xBD go to example.com");
}

}  // namespace
}  // namespace sayloom
