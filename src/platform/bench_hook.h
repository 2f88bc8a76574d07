// The start-up probe used by bench/host: when QUILLON_BENCH_FIRST_FRAME=1 is in the environment,
// the page reports its first painted frame and the host prints "first-frame <ns>" (CLOCK_MONOTONIC)
// on stdout, then quits unless QUILLON_BENCH_STAY=1. With QUILLON_BENCH_FIRST_FRAME_SELECTOR set
// to a CSS selector, the frame counted is the first one that shows an element matching it (a
// screen drawn after the page's own start, such as the workspace of a stored session). Only test
// builds (QUILLON_AUTOMATION=1) carry it; elsewhere the call compiles to nothing.
#pragma once

#include <webkit2/webkit2.h>

namespace quillon::platform::detail {

#if defined(QUILLON_AUTOMATION) && QUILLON_AUTOMATION
void install_bench_hook(WebKitUserContentManager* content);
#else
inline void install_bench_hook(WebKitUserContentManager*) {}
#endif

}  // namespace quillon::platform::detail
