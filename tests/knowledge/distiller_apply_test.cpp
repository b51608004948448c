// Applying the model's operations: the checks that drop them, how adds,
// enrichments and revisions change the store, and the night's summary.
#include "knowledge/KnowledgeDistiller.h"

#include <gtest/gtest.h>

#include <regex>

#include "support/KnowledgeSamples.h"

namespace sayloom {
namespace {

using namespace std::chrono_literals;
using namespace KnowledgeDistiller;
using test::utc;

// Reference time for the fixture: the known item and its example are dated two days before it, and
// every batch source is stamped at it.
const TimePoint day = utc("2025-03-01T09:00:00Z");

// Each test starts from a store with two categories and one known item, k1, and a batch of three
// sources. Operations cite a source by its 1-based position in the batch through `entry`.
class DistillerApply : public ::testing::Test {
 protected:
  DistillerApply() {
    // Categories are given as id, name and about. The Chinese-named `clients` category is the one
    // that the new name "客户" is folded into later.
    store.categories = {{"sales", "Sales", "Selling"}, {"clients", "客户与人脉", "People"}};
    Knowledge::Item known = test::sampleItem("k1", "sales", day - 48h);
    known.title = "Upfront discount";
    known.takeaway = "Five percent off when paid upfront.";
    // k1 starts with one example, so a first successful enrichment brings it to two.
    known.examples = {{.quote = "five percent if they pay upfront", .date = day - 48h, .source = "Mail", .bundleID = {}}};
    store.items = {known};
    // Entry 1 carries the pricing quote, entry 2 the Lisbon trip and entry 3 the Chinese meeting;
    // the tests pick quotes from these texts.
    batch = {
        source("We always give five percent off when the client pays upfront, says Anna."),
        source("Next week we travelled to Lisbon for the fair and met the buyers."),
        source("今天和客户王总开会，他想要五月交货。"),
    };
  }

  static Source source(std::string text) {
    return {.time = day, .label = "Mail", .text = std::move(text), .origin = MacOrigin{}, .bundleID = "com.mail",
            .kind = "dictation"};
  }

  // Builds an add with confidence 0.9, which is above the 0.69 that the checks reject, so a case
  // fails only through the field it changes.
  static Op add(std::string title, std::string takeaway, std::int64_t entry, std::string quote,
                std::string category = "sales") {
    Op op;
    op.kind = Op::Kind::add;
    op.category = std::move(category);
    op.title = std::move(title);
    op.takeaway = std::move(takeaway);
    op.entry = entry;
    op.quote = std::move(quote);
    op.confidence = 0.9;
    return op;
  }

  // Every enrichment built here targets k1, the one item listed as shown to the model in `run`.
  static Op enrich(std::int64_t entry, std::string quote) {
    Op op;
    op.kind = Op::Kind::enrich;
    op.item = "k1";
    op.entry = entry;
    op.quote = std::move(quote);
    op.confidence = 0.9;
    return op;
  }

  // Calls `apply` with the fixture's batch and store, which `apply` changes in place. `allowance`
  // caps how many new categories the call may create. The set {"k1"} holds the ids of the items
  // shown to the model, so no other item can be enriched or revised.
  BatchOutcome run(std::vector<Op> operations, int allowance = 2) {
    return apply(operations, batch, store, allowance, {"k1"});
  }

  Knowledge::Store store;
  std::vector<Source> batch;
};

// Each case starts from an add that would pass and breaks one field. The broken op must produce no
// adds and no enrichments, and must leave the store equal to its snapshot.
TEST_F(DistillerApply, ChecksDropOperations) {
  const std::string goodQuote = "give five percent off";
  struct Case {
    const char* name;
    Op op;
  };
  // Copies the passing add and applies one mutation to it, so each case differs from the good op
  // in a single field.
  auto with = [&](auto change) {
    Op op = add("Pricing rule", "Give five percent off when paid upfront.", 1, goodQuote);
    change(op);
    return op;
  };
  // Two cases test the quote against entry 1: "W e!" has too few letters, and "five give percent"
  // uses the right words in the wrong order. The secret-like cases cover the title, takeaway and
  // note, and the password check also matches mixed case and Chinese.
  const std::vector<Case> cases = {
      {"confidence 0.69", with([](Op& op) { op.confidence = 0.69; })},
      {"confidence NaN", with([](Op& op) { op.confidence = std::nan(""); })},
      {"entry 0", with([](Op& op) { op.entry = 0; })},
      {"entry 4 of 3", with([](Op& op) { op.entry = 4; })},
      {"3-letter quote", with([](Op& op) { op.quote = "W e!"; })},
      {"reordered quote", with([](Op& op) { op.quote = "five give percent"; })},
      {"11 digits", with([](Op& op) { op.takeaway = "Call 12345678901 for the discount."; })},
      {"card number", with([](Op& op) { op.note = "4111 1111 1111 1111"; })},
      {"32-char token", with([](Op& op) { op.title = "key " + std::string(32, 'a'); })},
      {"password", with([](Op& op) { op.takeaway = "The Password is on the wiki."; })},
      {"密码", with([](Op& op) { op.takeaway = "密码在维基上"; })},
      {"short takeaway", with([](Op& op) { op.takeaway = "OK"; })},
      {"unknown category", with([](Op& op) { op.category = "nowhere"; })},
  };
  for (const auto& c : cases) {
    // Failed ops must not touch the store, so one store serves every case and is compared with
    // this copy.
    const Knowledge::Store before = store;
    const auto outcome = run({c.op});
    EXPECT_TRUE(outcome.added.empty() && outcome.enriched.empty()) << c.name;
    EXPECT_EQ(store, before) << c.name;
  }
  // The same operation without the fault goes through, quote as written (trimmed).
  const auto outcome = run({add("Pricing rule", "Give five percent off when paid upfront.", 1, "  Give FIVE, percent off ")});
  ASSERT_EQ(outcome.added.size(), 1u);
  const Knowledge::Item& item = store.items.back();
  // New item ids are eight lowercase hex characters.
  EXPECT_TRUE(std::regex_match(item.id, std::regex("[0-9a-f]{8}")));
  EXPECT_EQ(item.examples.at(0).quote, "Give FIVE, percent off");
  // The example's bundle id is copied from the cited source, here "com.mail".
  EXPECT_EQ(item.examples.at(0).bundleID, "com.mail");
  EXPECT_EQ(item.mentions, 1);
}

// The reason on an enrichment is screened too. "api key" drops the op even though its quote and
// new takeaway would pass.
TEST_F(DistillerApply, SecretLookingEnrichReasonIsDropped) {
  Op op = enrich(1, "give five percent off");
  op.takeaway = "Five percent off, only for upfront payment in full.";
  op.reason = "the api key was shared";
  const Knowledge::Store before = store;
  EXPECT_TRUE(run({op}).enriched.empty());
  EXPECT_EQ(store, before);
}

// "upfront DISCOUNT!" equals k1's title once case and punctuation are folded. The add therefore
// becomes an enrichment of k1: k1's title and takeaway are kept, one example is appended, and
// mentions goes from 1 to 2.
TEST_F(DistillerApply, DuplicateTitleEnrichesTheExistingItem) {
  const auto outcome = run({add("upfront DISCOUNT!", "Something else entirely here.", 1, "when the client pays upfront")});
  EXPECT_TRUE(outcome.added.empty());
  EXPECT_EQ(outcome.enriched, std::vector<std::string>{"k1"});
  ASSERT_EQ(store.items.size(), 1u);
  EXPECT_EQ(store.items[0].title, "Upfront discount");
  EXPECT_EQ(store.items[0].takeaway, "Five percent off when paid upfront.");
  EXPECT_EQ(store.items[0].examples.size(), 2u);
  EXPECT_EQ(store.items[0].mentions, 2);
  // The same quote again changes nothing.
  const Knowledge::Store before = store;
  EXPECT_TRUE(run({add("Upfront discount", "Other.", 1, "When the client pays upfront")}).enriched.empty());
  EXPECT_EQ(store, before);
}

// An item holds at most eight examples. A ninth drops the example at index 1, keeps the first one,
// and appends the new quote at the end.
TEST_F(DistillerApply, NinthExampleDropsTheSecond) {
  auto& examples = store.items[0].examples;
  // Seven more quotes plus the seeded one give eight examples, the cap.
  for (int i = 1; i < 8; ++i) examples.push_back({.quote = "quote number " + std::to_string(i), .date = day - 48h, .source = "", .bundleID = {}});
  ASSERT_EQ(examples.size(), 8u);
  const std::string first = examples[0].quote, third = examples[2].quote;
  ASSERT_EQ(run({enrich(2, "travelled to Lisbon")}).enriched.size(), 1u);
  ASSERT_EQ(examples.size(), 8u);
  EXPECT_EQ(examples[0].quote, first);
  EXPECT_EQ(examples[1].quote, third);
  EXPECT_EQ(examples.back().quote, "travelled to Lisbon");
}

// A new category must be grounded in the text, fold into a matching existing category, stay within
// the run's allowance, and stay within the store's category limit.
TEST_F(DistillerApply, NewCategoriesAreGroundedFoldedAndRare) {
  auto travel = add("Lisbon fair", "Meet the buyers at the Lisbon fair.", 2, "travelled to Lisbon", "new");
  travel.newName = "Travel";
  travel.newAbout = "Trips";
  auto health = travel;
  health.newName = "Health";
  // Only the name differs from `travel`. "Travel" passes because "travelled" is in entry 2, while
  // "Health" is refused.
  EXPECT_TRUE(run({health}).created.empty());  // no token begins with "heal"
  // The item is filed under the new category's generated id, not under the "new" placeholder.
  auto outcome = run({travel});
  ASSERT_EQ(outcome.created.size(), 1u);
  EXPECT_EQ(outcome.created[0].name, "Travel");
  EXPECT_TRUE(std::regex_match(outcome.created[0].id, std::regex("[0-9a-f]{8}")));
  EXPECT_EQ(store.items.back().category, outcome.created[0].id);

  auto fair = add("Fair buyers", "Buyers at fairs want samples.", 2, "met the buyers", "new");
  fair.newName = "Fairs";
  // With an allowance of 0, no new category can be created.
  EXPECT_TRUE(run({fair}, 0).created.empty());  // allowance used up by the run

  // Folding: "Customer Sales" into Sales, "客户" into 客户与人脉.
  auto customer = add("Buyer terms", "Buyers pay upfront for the fair.", 2, "met the buyers", "new");
  // The new name shares a word with the existing "Sales" category, so no category is created and
  // the item goes into `sales`.
  customer.newName = "Customer Sales";
  outcome = run({customer});
  EXPECT_TRUE(outcome.created.empty());
  EXPECT_EQ(store.items.back().category, "sales");
  // Entry 3 is the Chinese source. "客户" is the start of the existing name 客户与人脉, so the item lands
  // in `clients`.
  auto client = add("王总交货", "王总要五月交货。", 3, "他想要五月交货", "new");
  client.newName = "客户";
  outcome = run({client});
  EXPECT_TRUE(outcome.created.empty());
  EXPECT_EQ(store.items.back().category, "clients");

  // A store of 16 categories takes no 17th.
  while (store.categories.size() < 16)
    store.categories.push_back({"c" + std::to_string(store.categories.size()), "Cat" + std::to_string(store.categories.size()), ""});
  // Everything here differs from `travel` except the new-category fields. The only reason for
  // creating nothing is the full store of 16 categories.
  auto again = travel;
  again.newName = "Trade travel";
  again.title = "Trade fair trips";
  again.takeaway = "Plan trips around trade fairs.";
  again.quote = "for the fair";
  EXPECT_TRUE(run({again}).created.empty());
}

// An enrichment that carries a new takeaway replaces k1's takeaway. The old takeaway is kept in
// `superseded` with the reason "refined".
TEST_F(DistillerApply, EnrichAndReviseRules) {
  Op sharper = enrich(1, "when the client pays upfront");
  sharper.takeaway = "Five percent off for upfront payment, first orders only.";
  ASSERT_EQ(run({sharper}).enriched.size(), 1u);
  ASSERT_EQ(store.items[0].superseded.size(), 1u);
  EXPECT_EQ(store.items[0].superseded[0].reason, "refined");
  EXPECT_EQ(store.items[0].superseded[0].takeaway, "Five percent off when paid upfront.");

  // A revise needs a takeaway that differs from the current one and a non-empty reason. Failing
  // either check yields no revision.
  Op revise = enrich(1, "five percent off");
  revise.kind = Op::Kind::revise;
  revise.takeaway = store.items[0].takeaway;
  revise.reason = "changed";
  EXPECT_TRUE(run({revise}).revised.empty());  // same takeaway
  revise.takeaway = "No discounts any more.";
  revise.reason = "";
  EXPECT_TRUE(run({revise}).revised.empty());  // no reason
  revise.reason = "margins too thin";
  // Five revisions that pass, each with a distinct takeaway.
  for (int i = 0; i < 5; ++i) {
    revise.takeaway = "Revision " + std::to_string(i);
    EXPECT_EQ(run({revise}).revised.size(), 1u);
  }
  // Six replacements: the oldest ("refined") is gone.
  ASSERT_EQ(store.items[0].superseded.size(), 5u);
  EXPECT_EQ(store.items[0].superseded[0].reason, "margins too thin");

  // Only items shown to the model may be touched.
  Knowledge::Item other = test::sampleItem("o1", "sales", day);
  // o1 is in the store but not in the shown set {"k1"}, so an enrichment that names it is dropped.
  store.items.push_back(other);
  Op unknown = enrich(1, "five percent off");
  unknown.item = "o1";
  unknown.note = "only for new clients";
  EXPECT_TRUE(run({unknown}).enriched.empty());
  EXPECT_EQ(store.items.back(), other);
}

// The clients category already holds 150 items. After ten more adds it still holds 150, and every
// added id is present, so older items make room for new ones.
TEST_F(DistillerApply, TenAddsToAFullCategoryKeepAllTen) {
  for (int i = 0; i < 150; ++i)
    store.items.push_back(test::sampleItem("old" + std::to_string(i), "clients", day - 100h + i * 1min));
  std::vector<Op> adds;
  for (int i = 0; i < 10; ++i) {
    // A distinct letter per add keeps the titles from folding into one another, so no add turns
    // into an enrichment.
    std::string word = std::string(1, static_cast<char>('a' + i));
    adds.push_back(add("Zq" + word + word + word + " client", "Client " + word + " prefers visits.", 3, "他想要五月交货",
                       "clients"));
  }
  const auto outcome = run(adds);
  ASSERT_EQ(outcome.added.size(), 10u);
  std::size_t inClients = 0;
  for (const auto& item : store.items) inClients += item.category == "clients";
  EXPECT_EQ(inClients, 150u);
  for (const auto& id : outcome.added)
    EXPECT_TRUE(std::any_of(store.items.begin(), store.items.end(), [&](const auto& i) { return i.id == id; }));
}

// The arguments are: whether to use Chinese, added item id to category name, enriched ids, and new
// category names. When there is nothing to report the result is empty.
TEST(DistillerSummary, EnglishAndChineseLines) {
  using Added = std::map<std::string, std::string>;
  EXPECT_FALSE(lastNightSummary(false, {}, {}, {}));
  // Enriched ids that were also added are not counted: of {"a", "d"}, only d counts, giving
  // "enriched 1".
  EXPECT_EQ(lastNightSummary(false, Added{{"a", "Sales"}, {"b", "Sales"}, {"c", "Clients"}}, {"a", "d"}, {}),
            "Last night: 2 in Sales, 1 in Clients; enriched 1");
  EXPECT_EQ(lastNightSummary(false, {}, {"x", "y", "z"}, {}), "Last night: enriched 3");
  EXPECT_EQ(lastNightSummary(true, {}, {"x", "y", "z"}, {}), "昨晚补充了 3 条已有内容");
  EXPECT_EQ(lastNightSummary(false, Added{{"a", "Travel"}}, {}, {"Travel"}),
            "Last night: 1 in Travel; new category: Travel");
  // With only new categories there is no "Last night:" prefix, and the label switches to the
  // plural.
  EXPECT_EQ(lastNightSummary(false, {}, {}, {"Travel", "Health"}), "new categories: Travel, Health");
  EXPECT_EQ(lastNightSummary(true, Added{{"a", "客户"}, {"b", "想法"}}, {"c"}, {"客户"}),
            "昨晚整理了 1 条客户、1 条想法；补充了 1 条已有内容；新分类：客户");
}

}  // namespace
}  // namespace sayloom
