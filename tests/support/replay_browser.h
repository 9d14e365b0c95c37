// The replay page's browser tests share this: a replay recorded by the real zelk-sim,
// opened in headless Chromium (driven through support/devtools.h), and ways to look at
// what the page then shows: its text, where it puts a world point, its pixels.
#pragma once

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <png.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "replay/replay.h"
#include "sim_support.h"
#include "support/devtools.h"
#include "support/temp_dir.h"

namespace replaytest {

using nlohmann::json;

struct Image {
  int width = 0, height = 0;
  std::vector<unsigned char> rgba;
  explicit Image(const std::string& png) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return;
    image.format = PNG_FORMAT_RGBA;
    rgba.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr)) {
      png_image_free(&image);
      rgba.clear();
      return;
    }
    width = static_cast<int>(image.width);
    height = static_cast<int>(image.height);
  }
  // True when the pixel is within `slack` of the colour in every channel.
  bool Is(double x, double y, int r, int g, int b, int slack = 24) const {
    int ix = static_cast<int>(std::lround(x)), iy = static_cast<int>(std::lround(y));
    if (ix < 0 || iy < 0 || ix >= width || iy >= height) return false;
    const unsigned char* p = &rgba[(static_cast<std::size_t>(iy) * width + ix) * 4];
    return std::abs(p[0] - r) <= slack && std::abs(p[1] - g) <= slack &&
           std::abs(p[2] - b) <= slack;
  }
};

// The page's colours that the tests look for.
struct Colour {
  int r, g, b;
};
const Colour kAnimat{0xf0, 0xe4, 0x42}, kWall{0x33, 0x41, 0x5c}, kFloor{0xfb, 0xfa, 0xf6};
// The floor seen through the field of view's tint.
const Colour kSeenFloor{248, 244, 196};

inline bool Is(const Image& image, double x, double y, Colour c, int slack = 24) {
  return image.Is(x, y, c.r, c.g, c.b, slack);
}

// The ticks that start an event, as the page calls them, of one animat's unpacked frames.
inline std::vector<std::size_t> EventsOf(const json& frames) {
  std::vector<std::size_t> ticks;
  for (std::size_t t = 0; t < frames.size(); ++t) {
    const json& f = frames[t];
    bool collisionStarts = f["collided"] == 1 && (t == 0 || frames[t - 1]["collided"] == 0);
    bool fleeStarts = f["phase"] == "flee" && (t == 0 || frames[t - 1]["phase"] != "flee");
    bool fleeEnds = f["phase"] == "flee" && f["countdown"] == 0;
    if (collisionStarts || f["phase"] == "detect" || fleeStarts || fleeEnds) ticks.push_back(t);
  }
  return ticks;
}

class BrowserTest : public ::testing::Test {
protected:
  void SetUp() override {
    chromium = devtools::FindChromium();
    if (chromium.empty()) GTEST_SKIP() << "chromium is not on PATH; the browser test needs it";
  }
  // Runs zelk-sim with `args` and returns the replay's address.
  std::string Record(const std::string& args = "") {
    simtest::Outcome run =
        simtest::RunSim(dir.path().string(), "--quiet --replay replay.html " + args);
    EXPECT_EQ(run.status, 0) << run.err;
    std::string page = (dir.path() / "replay.html").string();
    replay = zelk::sim::DecodeReplay(simtest::ReadFile(page));
    return "file://" + page;
  }
  // The page at `url` in a new browser window of `width` x `height` CSS pixels, `scale`
  // device pixels to a CSS pixel.
  std::unique_ptr<devtools::Browser> Open(const std::string& url, int width = 1280,
                                          int height = 800, double scale = 1) {
    auto b = std::make_unique<devtools::Browser>(
        chromium, (dir.path() / ("profile-" + std::to_string(profiles++))).string(), width, height,
        scale);
    b->Open(url, "window.zelkReplay && zelkReplay.ready");
    return b;
  }
  static std::string Text(devtools::Browser& b, const std::string& id) {
    return b.Eval("document.getElementById('" + id + "').textContent");
  }
  static json Rect(devtools::Browser& b, const std::string& id) {
    return b.Eval("(function (r) { return [r.left, r.top, r.right, r.bottom]; })("
                  "document.getElementById('" +
                  id + "').getBoundingClientRect())");
  }
  // Where a world point is on the screen, as the page draws it now.
  static std::pair<double, double> Screen(devtools::Browser& b, double x, double y) {
    json p = b.Eval("zelkReplay.screen(" + std::to_string(x) + ", " + std::to_string(y) + ")");
    return {p[0].get<double>(), p[1].get<double>()};
  }
  // The whole arena is drawn inside `rect` ([left, top, right, bottom]).
  void ExpectArenaInside(devtools::Browser& b, const json& rect) const {
    auto [ox, oy] = Screen(b, 0, 0);
    auto [fx, fy] = Screen(b, replay["world"]["width"], replay["world"]["depth"]);
    EXPECT_GE(ox, rect[0].get<double>());
    EXPECT_GE(fy, rect[1].get<double>());
    EXPECT_LE(fx, rect[2].get<double>());
    EXPECT_LE(oy, rect[3].get<double>());
  }
  // A point inside the animat's disc, behind its nose.
  static std::pair<double, double> InsideAnimat(devtools::Browser& b, const json& frame) {
    double h = frame["h"].get<double>() * M_PI / 180;
    auto [x, y] = Screen(b, frame["x"], frame["y"]);
    return {x - std::cos(h) * 3, y + std::sin(h) * 3};
  }
  // The ticks the page calls events, worked out from the unpacked replay.
  std::vector<std::size_t> Events() const { return EventsOf(replay["frames"]); }

  std::string chromium;
  TempDir dir;
  json replay;
  int profiles = 0;
};

inline std::string TickText(std::size_t t, std::size_t last) {
  return "tick " + std::to_string(t) + " of " + std::to_string(last);
}

} // namespace replaytest
