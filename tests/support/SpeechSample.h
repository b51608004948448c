#pragma once
// Speech the on-device recognizer understands, for tests: flite's "rms" voice
// (pocketsphinx does not follow espeak-ng) converted by sox to 16 kHz mono
// 16-bit WAV with 0.3 s of silence at either end. Also plain WAV files of
// given samples, and a loose comparison of recognized words.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace sayloom::test {

// Writes `folder`/`name`.wav; throws std::runtime_error when flite or sox fails.
std::filesystem::path makeSpeechSample(const std::filesystem::path& folder, const std::string& text,
                                       const std::string& name = "speech");

// 16-bit WAV of interleaved samples.
void writeWav(const std::filesystem::path& path, const std::vector<std::int16_t>& samples, int sampleRate,
              int channels = 1);

// How many of the words of `expected` occur among the words of `heard`
// (case and punctuation ignored), as a share from 0 to 1. Recognizers change
// a word now and then ("jumps" -> "jumped"), so tests ask for most words.
double wordsHeard(const std::string& heard, const std::string& expected);

}  // namespace sayloom::test
