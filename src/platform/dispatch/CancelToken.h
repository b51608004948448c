#pragma once
// Cancellation for work on worker threads: the owner keeps a CancelSource and
// hands its token to the work; the work polls it or waits on it.
#include <stop_token>

namespace sayloom {

using CancelToken = std::stop_token;
using CancelSource = std::stop_source;

}  // namespace sayloom
