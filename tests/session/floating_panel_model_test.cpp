// The panel resizes and the view redraws on every notification, so equal
// writes (the level many times a second, the same banner again) must be
// silent, and observers must be able to come and go safely.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "session/FloatingPanelModel.h"

namespace sayloom {
namespace {

using Field = FloatingPanelModel::Field;

TEST(FloatingPanelModel, NotifiesOnlyRealChanges) {
  FloatingPanelModel model;
  std::vector<Field> seen;
  auto observation = model.observe([&](Field field) { seen.push_back(field); });

  model.setAudioLevel(0);  // initial values: silent
  model.setRefining(false);
  model.setPartialText(std::nullopt);
  model.setToastText(std::nullopt);
  model.setErrorText(std::nullopt);
  EXPECT_TRUE(seen.empty());

  model.setAudioLevel(0.5f);
  model.setAudioLevel(0.5f);
  model.setRefining(true);
  model.setRefining(true);
  model.setPartialText("Dictating");
  model.setPartialText(std::string("Dictating"));
  model.setPartialText("");  // empty differs from none
  model.setPartialText(std::nullopt);
  model.setToastText("Copied");
  model.setErrorText("Didn't catch that");
  model.setErrorText("Didn't catch that");
  model.setErrorText(std::nullopt);

  EXPECT_EQ(seen, (std::vector<Field>{Field::audioLevel, Field::isRefining, Field::partialText,
                                      Field::partialText, Field::partialText, Field::toastText,
                                      Field::errorText, Field::errorText}));
  EXPECT_FLOAT_EQ(model.audioLevel(), 0.5f);
  EXPECT_TRUE(model.isRefining());
  EXPECT_EQ(model.partialText(), std::nullopt);
  EXPECT_EQ(model.toastText(), "Copied");
  EXPECT_EQ(model.errorText(), std::nullopt);
}

TEST(FloatingPanelModel, ObserversSeeTheNewValueAndCanLeaveAnytime) {
  FloatingPanelModel model;
  std::vector<std::string> first;
  int second = 0;
  FloatingPanelModel::Observation secondObservation;
  auto firstObservation = model.observe([&](Field field) {
    if (field == Field::toastText) first.push_back(model.toastText().value_or("<none>"));
    secondObservation.reset();  // the other observer leaves during this change
  });
  secondObservation = model.observe([&](Field) { ++second; });

  model.setToastText("one");
  EXPECT_EQ(second, 0);
  firstObservation.reset();
  model.setToastText("two");
  EXPECT_EQ(first, (std::vector<std::string>{"one"}));

  // An observation may outlive its model.
  auto model2 = std::make_unique<FloatingPanelModel>();
  auto late = model2->observe([](Field) {});
  model2.reset();
  late.reset();
}

}  // namespace
}  // namespace sayloom
