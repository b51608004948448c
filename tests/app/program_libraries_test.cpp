// What the programs load before main(): every library linked in is mapped and
// relocated before the first line runs, so the ones no start needs (HTTP with
// its TLS stack, the audio codecs, the on-device recognizer) are opened on
// first use instead. Linking
// one of them again puts tens of milliseconds back before the hotkeys work.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

std::string loadedAtLaunch(const std::string& program) {
  std::string listing;
  FILE* pipe = ::popen(("ldd '" + program + "' 2>&1").c_str(), "r");
  if (pipe == nullptr) return listing;
  char chunk[4096];
  while (std::size_t n = std::fread(chunk, 1, sizeof chunk, pipe)) listing.append(chunk, n);
  ::pclose(pipe);
  return listing;
}

TEST(ProgramLibrariesTest, NeitherProgramLoadsHttpCodecOrRecognizerLibrariesAtLaunch) {
  for (const char* program : {SAYLOOM_PROGRAM, SAYLOOM_DICTATE}) {
    const std::string listing = loadedAtLaunch(program);
    ASSERT_NE(listing.find("libc.so"), std::string::npos) << program << ": " << listing;
    for (const char* library : {"libcurl", "libgnutls", "libavcodec", "libavformat", "libswresample", "libpocketsphinx", "liblapack"}) {
      EXPECT_EQ(listing.find(library), std::string::npos) << program << " loads " << library << " at launch";
    }
  }
}

}  // namespace
