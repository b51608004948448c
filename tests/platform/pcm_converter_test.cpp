/*
 * Checks that PcmConverter turns a two-channel int16 buffer into one channel, either by averaging
 * the channels or by keeping channel 0.
 */
#include "platform/audio/PcmConverter.h"

#include <gtest/gtest.h>

namespace sayloom {
namespace {

TEST(PcmConverterTest, AveragesTheChannelsOrTakesTheFirstOnly) {
  AudioInput::Buffer buffer;
  buffer.format = {16000, 2, AudioInput::SampleType::int16};
  buffer.frameLength = 3;
  buffer.int16ChannelData = {{1000, -2000, 3000}, {3000, 2000, -3000}};
  struct Case {
    PcmConverter::Channels channels;
    std::vector<std::int16_t> expected;
  };
  // Averaging pairs the channels frame by frame: (1000+3000)/2 = 2000, (-2000+2000)/2 = 0,
  // (3000-3000)/2 = 0.
  for (const Case& c : {Case{PcmConverter::Channels::average, {2000, 0, 0}},
                        Case{PcmConverter::Channels::firstOnly, {1000, -2000, 3000}}}) {
    PcmConverter converter(buffer.format, c.channels);
    EXPECT_EQ(converter.convert(buffer), c.expected);
  }
}

}  // namespace
}  // namespace sayloom
