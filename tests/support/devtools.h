// Headless Chromium driven through the DevTools protocol over a pipe: the browser reads
// commands from its descriptor 3 and writes answers to its descriptor 4, one JSON
// message each, ended by a zero byte.  Enough for tests and benchmarks that use a page
// as a person would: open it, press keys, click, drag, turn the wheel, look at it.
#pragma once

#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <boost/archive/iterators/binary_from_base64.hpp>
#include <boost/archive/iterators/transform_width.hpp>
#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace devtools {

using nlohmann::json;

// The chromium program on PATH, or "".
inline std::string FindChromium() {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "";
  for (std::size_t at = 0; at <= dirs.size();) {
    std::size_t end = dirs.find(':', at);
    if (end == std::string::npos) end = dirs.size();
    std::string candidate = dirs.substr(at, end - at) + "/chromium";
    if (end > at && access(candidate.c_str(), X_OK) == 0) return candidate;
    at = end + 1;
  }
  return "";
}

inline std::string FromBase64(const std::string& text) {
  using namespace boost::archive::iterators;
  using Decode = transform_width<binary_from_base64<std::string::const_iterator>, 8, 6>;
  std::string bytes(Decode(text.begin()), Decode(text.end()));
  std::size_t pad = text.size() - text.find_last_not_of('=') - 1;
  bytes.resize(bytes.size() - std::min(pad, bytes.size()));
  return bytes;
}

class Browser {
public:
  // Starts the browser with a new profile in `profile` and opens one page of
  // `width` x `height` CSS pixels, `scale` device pixels to a CSS pixel.
  Browser(const std::string& chromium, const std::string& profile, int width, int height,
          double scale = 1) {
    int toBrowser[2], fromBrowser[2];
    if (pipe(toBrowser) != 0 || pipe(fromBrowser) != 0) throw std::runtime_error("pipe failed");
    std::filesystem::create_directories(profile);
    std::vector<std::string> args = {chromium,
                                     "--headless",
                                     "--disable-gpu",
                                     "--no-first-run",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "--hide-scrollbars",
                                     "--remote-debugging-pipe",
                                     "--user-data-dir=" + profile};
    if (geteuid() == 0) args.push_back("--no-sandbox"); // the sandbox refuses to run as root
    args.push_back("about:blank");
    child = fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
      // Out of the way first, so that neither end can be overwritten by the other.
      int reads = fcntl(toBrowser[0], F_DUPFD, 10), writes = fcntl(fromBrowser[1], F_DUPFD, 10);
      dup2(reads, 3);
      dup2(writes, 4);
      int null = open("/dev/null", O_WRONLY);
      dup2(null, STDOUT_FILENO);
      dup2(null, STDERR_FILENO);
      for (int fd = 5; fd < 1024; ++fd) close(fd);
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    std::signal(SIGPIPE, SIG_IGN); // a browser that died is an error, not the end of the test
    close(toBrowser[0]);
    close(fromBrowser[1]);
    out = toBrowser[1];
    in = fromBrowser[0];
    json target = Call("Target.createTarget", {{"url", "about:blank"}}, false);
    json attached =
        Call("Target.attachToTarget", {{"targetId", target["targetId"]}, {"flatten", true}}, false);
    session = attached["sessionId"];
    Call("Page.enable");
    Resize(width, height, scale);
  }
  ~Browser() {
    try {
      Send("Browser.close", json::object(), false);
    } catch (const std::exception&) {
    }
    close(out);
    close(in);
    for (int i = 0; i < 100 && waitpid(child, nullptr, WNOHANG) == 0; ++i) usleep(50000);
    if (waitpid(child, nullptr, WNOHANG) == 0) {
      kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
    }
  }
  Browser(const Browser&) = delete;
  Browser& operator=(const Browser&) = delete;

  // One command; its result, or an exception with the browser's error.
  json Call(const std::string& method, const json& params = json::object(), bool page = true) {
    int id = Send(method, params, page);
    for (;;) {
      json m = Receive();
      if (m.value("id", -1) != id) continue;
      if (m.contains("error")) throw std::runtime_error(method + ": " + m["error"].dump());
      return m["result"];
    }
  }

  void Resize(int width, int height, double scale = 1) {
    Call("Emulation.setDeviceMetricsOverride",
         {{"width", width}, {"height", height}, {"deviceScaleFactor", scale}, {"mobile", false}});
  }

  // Opens `url` and waits until `ready` (a script expression) is true.
  void Open(const std::string& url, const std::string& ready = "true") {
    Call("Page.navigate", {{"url", url}});
    WaitFor(ready);
  }
  // The value of a script expression.
  json Eval(const std::string& expression) {
    json r = Call("Runtime.evaluate",
                  {{"expression", expression}, {"returnByValue", true}, {"awaitPromise", true}});
    if (r.contains("exceptionDetails"))
      throw std::runtime_error(expression + ": " + r["exceptionDetails"].dump());
    return r["result"].value("value", json());
  }
  // Waits until the expression is true; false after `seconds`.
  bool WaitFor(const std::string& expression, double seconds = 30) {
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
      try {
        if (Eval("!!(" + expression + ")") == true) return true;
      } catch (const std::runtime_error& e) {
        if (!Loading(e)) throw; // a page that loads again is looked at again once it has
      }
      usleep(20000);
    }
    return false;
  }
  // Whether an evaluation failed because the page was loading again under it.
  static bool Loading(const std::runtime_error& e) {
    const std::string what = e.what();
    for (const char* sign : {"Inspected target navigated or closed",
                             "Execution context was destroyed", "Cannot find context"})
      if (what.find(sign) != std::string::npos) return true;
    return false;
  }

  // A key pressed and let go: `key` as the page's KeyboardEvent.key sees it, with
  // `modifiers` held (8: Shift).
  void Press(const std::string& key, int modifiers = 0) {
    json down = {{"type", "keyDown"}, {"key", key}, {"modifiers", modifiers}};
    static const std::vector<std::pair<std::string, std::pair<const char*, int>>> named = {
        {"ArrowRight", {"ArrowRight", 39}},
        {"ArrowLeft", {"ArrowLeft", 37}},
        {"Home", {"Home", 36}},
        {"End", {"End", 35}},
        {"Escape", {"Escape", 27}},
        {"PageDown", {"PageDown", 34}},
        {"Enter", {"Enter", 13}},
        {" ", {"Space", 32}}};
    for (const auto& n : named)
      if (n.first == key) {
        down["code"] = n.second.first;
        down["windowsVirtualKeyCode"] = n.second.second;
      }
    if (key.size() == 1) {
      down["text"] = key;
      char c = key[0];
      if (c >= 'a' && c <= 'z') {
        down["code"] = std::string("Key") + static_cast<char>(c - 'a' + 'A');
        down["windowsVirtualKeyCode"] = c - 'a' + 'A';
      }
      if (c == '?') down["modifiers"] = 8; // shift
      if (modifiers & 8) down["text"] = std::string(1, static_cast<char>(std::toupper(c)));
    }
    Call("Input.dispatchKeyEvent", down);
    json up = down;
    up["type"] = "keyUp";
    up.erase("text");
    Call("Input.dispatchKeyEvent", up);
  }
  void Mouse(const std::string& type, double x, double y, int buttons) {
    Call("Input.dispatchMouseEvent",
         {{"type", type},
          {"x", x},
          {"y", y},
          {"button", type == "mouseMoved" && !buttons ? "none" : "left"},
          {"buttons", buttons},
          {"clickCount", type == "mouseMoved" ? 0 : 1}});
  }
  void Click(double x, double y) {
    Mouse("mouseMoved", x, y, 0);
    Mouse("mousePressed", x, y, 1);
    Mouse("mouseReleased", x, y, 0);
  }
  void Drag(double x0, double y0, double x1, double y1, int steps = 8) {
    Mouse("mouseMoved", x0, y0, 0);
    Mouse("mousePressed", x0, y0, 1);
    for (int i = 1; i <= steps; ++i)
      Mouse("mouseMoved", x0 + (x1 - x0) * i / steps, y0 + (y1 - y0) * i / steps, 1);
    Mouse("mouseReleased", x1, y1, 0);
  }
  void Wheel(double x, double y, double deltaY, int modifiers = 0) {
    Call("Input.dispatchMouseEvent", {{"type", "mouseWheel"},
                                      {"x", x},
                                      {"y", y},
                                      {"deltaX", 0},
                                      {"deltaY", deltaY},
                                      {"modifiers", modifiers}});
  }
  // Text typed into the element that has the focus.
  void Type(const std::string& text) { Call("Input.insertText", {{"text", text}}); }
  // Fingers on a touch screen: "touchStart", "touchMove" or "touchEnd" with the points
  // that touch it then (none for the end).
  void Touch(const std::string& type, const std::vector<std::pair<double, double>>& points) {
    json touching = json::array();
    for (std::size_t i = 0; i < points.size(); ++i)
      touching.push_back({{"x", points[i].first}, {"y", points[i].second}, {"id", i}});
    Call("Input.dispatchTouchEvent", {{"type", type}, {"touchPoints", touching}});
  }
  // Two fingers set down `from` apart on either side of (x, y), moved to `to` apart about
  // (x + dx, y), and lifted.
  void Pinch(double x, double y, double from, double to, double dx = 0, int steps = 8) {
    auto at = [&](int i) {
      double gap = from + (to - from) * i / steps, mid = x + dx * i / steps;
      return std::vector<std::pair<double, double>>{{mid - gap / 2, y}, {mid + gap / 2, y}};
    };
    Touch("touchStart", at(0));
    for (int i = 1; i <= steps; ++i) Touch("touchMove", at(i));
    Touch("touchEnd", {});
  }
  // The page as PNG bytes, after the next frame is drawn.
  std::string Screenshot() {
    Eval("new Promise(function (r) { requestAnimationFrame(function () { "
         "requestAnimationFrame(r); }); })");
    return FromBase64(Call("Page.captureScreenshot", {{"format", "png"}})["data"]);
  }

private:
  int Send(const std::string& method, const json& params, bool page) {
    json m = {{"id", ++last}, {"method", method}, {"params", params}};
    if (page) m["sessionId"] = session;
    std::string text = m.dump();
    text += '\0';
    for (std::size_t done = 0; done < text.size();) {
      ssize_t n = write(out, text.data() + done, text.size() - done);
      if (n <= 0) throw std::runtime_error("the browser stopped listening");
      done += static_cast<std::size_t>(n);
    }
    return last;
  }
  json Receive() {
    for (;;) {
      std::size_t end = buffer.find('\0');
      if (end != std::string::npos) {
        std::string text = buffer.substr(0, end);
        buffer.erase(0, end + 1);
        return json::parse(text);
      }
      pollfd p{in, POLLIN, 0};
      if (poll(&p, 1, 60000) <= 0) throw std::runtime_error("the browser did not answer");
      char chunk[65536];
      ssize_t n = read(in, chunk, sizeof chunk);
      if (n <= 0) throw std::runtime_error("the browser closed its pipe");
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
  }

  pid_t child = -1;
  int out = -1, in = -1, last = 0;
  std::string session, buffer;
};

} // namespace devtools
