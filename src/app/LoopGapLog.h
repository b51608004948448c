#pragma once
// A test aid: when SAYLOOM_TEST_LOOP_GAPS names a file, the main loop beats
// every 5 ms and appends each gap between beats longer than 10 ms to it, as
// "<end, CLOCK_MONOTONIC ms> <gap ms> <of which running ms>" lines (the
// rest was spent waiting). Time the thread merely waited for a processor is
// not counted. Without the variable nothing runs: users
// never have it.
namespace sayloom {

// Call on the main thread once its event loop exists.
void startLoopGapLogIfAsked();

}  // namespace sayloom
