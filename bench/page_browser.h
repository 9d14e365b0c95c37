// The replay page's benchmarks share this: one headless Chromium for the program's run
// (driven through the tests' DevTools client), and a page's opening timed by the page's
// own clock.  Every figure is the page's own (performance.now() and the navigation's
// timing), not the driver's, whose waiting and polling are no part of the page's work.
#pragma once

#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "support/devtools.h"

namespace pagebench {

// The browser of this program's run, its profile in `profile`, or null with the
// benchmark skipped when there is no chromium.
inline devtools::Browser* BrowserFor(benchmark::State& state, const std::string& profile) {
  static std::unique_ptr<devtools::Browser> browser;
  static const std::string chromium = devtools::FindChromium();
  if (!browser && !chromium.empty())
    browser = std::make_unique<devtools::Browser>(chromium, profile, 1280, 800);
  if (!browser) state.SkipWithError("chromium is not on PATH");
  return browser.get();
}

// The page's own clock: from the start of its navigation (its clock's zero) to the end of
// its scripts, which run as the document is read (the DOMContentLoaded event follows
// them).  The driver reads it back once the page says it is ready.
inline void OpenTimed(benchmark::State& state, devtools::Browser* b, const std::string& page,
                      const std::string& ready) {
  if (!b) return;
  for (auto _ : state) {
    b->Open("about:blank");
    const std::string scripted =
        "performance.getEntriesByType('navigation')[0].domContentLoadedEventStart";
    b->Open("file://" + page, "(" + ready + ") && " + scripted + " > 0");
    const auto ms = b->Eval(scripted);
    if (!ms.is_number() || ms.get<double>() <= 0) {
      state.SkipWithError("the page gave no time of its own");
      break;
    }
    state.SetIterationTime(ms.get<double>() / 1000);
  }
}

// The viewer is ready once its script has run.
constexpr const char* kViewerReady = "window.zelkReplay && zelkReplay.ready";

// A whole frame at tick `t` (arena, paths, fields of view, panel, timeline), drawn and
// read back so that the drawing really happens; the page times ten of them itself.
inline double FrameMilliseconds(devtools::Browser& b, long t) {
  const std::string tick = std::to_string(t);
  return b
      .Eval("(function () { var s = performance.now(); for (var i = 0; i < 10; ++i) "
            "zelkReplay.frame(" +
            tick + "); return (performance.now() - s) / 10; })()")
      .get<double>();
}

} // namespace pagebench
