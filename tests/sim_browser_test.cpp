// The replay page in a real browser: headless Chromium draws the arena (the walls in
// the wall colour where the walls are), the page's tick fragment, like the slider,
// moves the animat, and names that look like markup reach the page as plain text.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "replay.h"
#include "sim_support.h"
#include "support/temp_dir.h"

using nlohmann::json;

namespace {

std::string FindOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "";
  std::size_t at = 0;
  while (at <= dirs.size()) {
    std::size_t end = dirs.find(':', at);
    if (end == std::string::npos) end = dirs.size();
    std::string candidate = dirs.substr(at, end - at) + "/" + name;
    if (end > at && access(candidate.c_str(), X_OK) == 0) return candidate;
    at = end + 1;
  }
  return "";
}

struct Image {
  int width = 0, height = 0;
  std::vector<unsigned char> rgba;
  bool Load(const std::string& file) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, file.c_str())) return false;
    image.format = PNG_FORMAT_RGBA;
    rgba.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr)) {
      png_image_free(&image);
      return false;
    }
    width = static_cast<int>(image.width);
    height = static_cast<int>(image.height);
    return true;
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

// The page's own layout: a 1000 x 750 canvas at the top left, 20 pixels of margin,
// world y up the page.
struct Layout {
  double scale;
  explicit Layout(const json& world)
      : scale(
            std::min(960.0 / world["width"].get<double>(), 710.0 / world["depth"].get<double>())) {}
  double X(double x) const { return 20 + x * scale; }
  double Y(double y) const { return 750 - 20 - y * scale; }
};

class BrowserTest : public ::testing::Test {
protected:
  void SetUp() override {
    chromium = FindOnPath("chromium");
    if (chromium.empty()) GTEST_SKIP() << "chromium is not on PATH; the browser test needs it";
  }
  // Screenshot of the page at `url` into `png`.
  bool Shoot(const std::string& url, const std::string& png) {
    std::string profile = (dir.path() / ("profile-" + std::to_string(shots++))).string();
    std::filesystem::create_directories(profile);
    std::string command =
        "timeout 120 '" + chromium +
        "' --headless --disable-gpu --no-first-run"
        " --disable-background-networking --disable-component-update --disable-sync"
        " --hide-scrollbars --force-device-scale-factor=1 --window-size=1400,1000"
        " --user-data-dir='" +
        profile + "'" + (geteuid() == 0 ? " --no-sandbox" : "") + " --screenshot='" + png + "' '" +
        url + "' >/dev/null 2>&1";
    return std::system(command.c_str()) == 0 && std::filesystem::exists(png);
  }
  // The page's document after its script ran, as Chromium serialises it.
  std::string DumpDom(const std::string& url) {
    std::string profile = (dir.path() / ("profile-" + std::to_string(shots++))).string();
    std::string out = (dir.path() / ("dom-" + std::to_string(shots) + ".html")).string();
    std::filesystem::create_directories(profile);
    std::string command = "timeout 120 '" + chromium +
                          "' --headless --disable-gpu --no-first-run"
                          " --disable-background-networking --disable-component-update"
                          " --disable-sync --user-data-dir='" +
                          profile + "'" + (geteuid() == 0 ? " --no-sandbox" : "") +
                          " --dump-dom '" + url + "' >'" + out + "' 2>/dev/null";
    if (std::system(command.c_str()) != 0) return "";
    return simtest::ReadFile(out);
  }
  std::string chromium;
  TempDir dir;
  int shots = 0;
};

TEST_F(BrowserTest, TheArenaRendersAndTheTickMovesTheAnimat) {
  simtest::Outcome run = simtest::RunSim(dir.path().string(), "--quiet --replay replay.html");
  ASSERT_EQ(run.status, 0) << run.err;
  std::string page = (dir.path() / "replay.html").string();
  json replay = json::parse(zelk::sim::ExtractReplayJson(simtest::ReadFile(page)));
  const json& frames = replay["frames"];
  Layout at(replay["world"]);

  // Two ticks, far apart on the screen and without the collision cross over the marker.
  std::size_t first = 0, later = 0;
  double best = 0;
  for (std::size_t k = 1; k < frames.size(); ++k) {
    if (frames[k]["collided"] == 1) continue;
    double d = std::hypot(frames[k]["x"].get<double>() - frames[0]["x"].get<double>(),
                          frames[k]["y"].get<double>() - frames[0]["y"].get<double>());
    if (d > best) {
      best = d;
      later = k;
    }
  }
  ASSERT_GT(best * at.scale, 40) << "the animat never goes far enough to tell";

  std::string url = "file://" + page;
  std::string shot0 = (dir.path() / "first.png").string(),
              shot1 = (dir.path() / "later.png").string();
  ASSERT_TRUE(Shoot(url + "#tick=" + std::to_string(first), shot0));
  ASSERT_TRUE(Shoot(url + "#tick=" + std::to_string(later), shot1));
  Image a, b;
  ASSERT_TRUE(a.Load(shot0));
  ASSERT_TRUE(b.Load(shot1));

  // Every wall is drawn in the wall colour along its length.
  int checked = 0;
  for (const json& w : replay["world"]["walls"]) {
    for (double f : {0.25, 0.5, 0.75}) {
      double x = w[0].get<double>() + f * (w[2].get<double>() - w[0].get<double>());
      double y = w[1].get<double>() + f * (w[3].get<double>() - w[1].get<double>());
      EXPECT_TRUE(a.Is(at.X(x), at.Y(y), 0x20, 0x60, 0xc0)) << "wall at " << x << ", " << y;
      ++checked;
    }
  }
  EXPECT_GE(checked, 12);
  // And open floor is not.
  EXPECT_FALSE(a.Is(at.X(20), at.Y(replay["world"]["depth"].get<double>() / 2), 0x20, 0x60, 0xc0));

  // The animat's marker (magenta), a little behind its centre so that the heading line
  // does not cover the pixel, is where each tick says, and only there.
  auto marker = [&](const json& f, double& x, double& y) {
    double h = f["h"].get<double>() * M_PI / 180;
    x = at.X(f["x"].get<double>()) - std::cos(h) * 4;
    y = at.Y(f["y"].get<double>()) + std::sin(h) * 4;
  };
  double x0, y0, x1, y1;
  marker(frames[first], x0, y0);
  marker(frames[later], x1, y1);
  EXPECT_TRUE(a.Is(x0, y0, 0xff, 0x00, 0xff)) << "tick " << first;
  EXPECT_FALSE(a.Is(x1, y1, 0xff, 0x00, 0xff));
  EXPECT_TRUE(b.Is(x1, y1, 0xff, 0x00, 0xff)) << "tick " << later;
  EXPECT_FALSE(b.Is(x0, y0, 0xff, 0x00, 0xff));
}

// The default world with a world and a player name that would end the page's data
// element, or start markup, if they reached the page as they are.
TEST_F(BrowserTest, NamesThatLookLikeMarkupShowAsText) {
  std::string world = simtest::ReadFile(ZELK_SIM_DATA "/worlds/default.xml");
  auto rename = [&](const std::string& from, const std::string& to) {
    std::size_t at = world.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    world.replace(at, from.size(), to);
  };
  rename("name=\"default\"", "name=\"arena &lt;/script&gt;&lt;b&gt;bold&lt;/b&gt;&lt;!--\"");
  rename("name=\"red\"", "name=\"red&lt;/script&gt;&lt;b&gt;\"");
  dir.Write("hostile.xml", world);
  simtest::Outcome run =
      simtest::RunSim(dir.path().string(), "--quiet --world hostile.xml --replay replay.html");
  ASSERT_EQ(run.status, 0) << run.err;
  std::string page = (dir.path() / "replay.html").string();
  json replay = json::parse(zelk::sim::ExtractReplayJson(simtest::ReadFile(page)));
  ASSERT_EQ(replay["world"]["players"][0]["name"], "red</script><b>");

  // A tick on which red (player 0) is in view, so that the page names it.
  std::size_t tick = 0;
  const json& frames = replay["frames"];
  while (tick < frames.size() && std::find(frames[tick]["seen"].begin(), frames[tick]["seen"].end(),
                                           0) == frames[tick]["seen"].end())
    ++tick;
  ASSERT_LT(tick, frames.size()) << "red is never seen";

  std::string dom = DumpDom("file://" + page + "#tick=" + std::to_string(tick));
  ASSERT_FALSE(dom.empty());
  // The script read the data and wrote the names into the page as text.
  EXPECT_NE(dom.find("<p id=\"world\">arena &lt;/script&gt;&lt;b&gt;bold&lt;/b&gt;&lt;!--: 1600 "),
            std::string::npos)
      << dom;
  EXPECT_NE(dom.find("<td id=\"seen\">red&lt;/script&gt;&lt;b&gt;"), std::string::npos) << dom;
  EXPECT_NE(dom.find("<span id=\"tick\">tick " + std::to_string(tick) + " of "), std::string::npos);
  EXPECT_EQ(dom.find("<b>"), std::string::npos);
}

} // namespace
