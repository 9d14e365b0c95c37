// zelk-sim --live started in the background for a test, and the address it prints: a
// child process on Linux, interrupted with SIGINT at the end; on Windows a process with
// a console of its own, interrupted with Ctrl+C in it.  Its standard error goes to a file
// that the test reads as it grows.
#pragma once

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "replay/replay.h"
#include "sim_support.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#ifndef _WIN32
#include <csignal>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

namespace simtest {

// The system's file that takes what is written to it and keeps nothing.
#ifdef _WIN32
constexpr const char* kNoFile = "NUL";
#else
constexpr const char* kNoFile = "/dev/null";
#endif

// `built` put in place as `library`, as a build tool does: the new version written whole
// beside it, then renamed over the old one.  On Windows a rename over a file that someone
// has open at that moment is refused (under wine even when they share it for deletion),
// and the running program looks at the library it watches now and then; a build tool
// retries a refused rename a while, and so does this, in 50 ms steps for up to 5 s.
inline void PutInPlace(const std::string& built, const std::string& library) {
  namespace fs = std::filesystem;
  const std::string next = library + ".tmp";
  fs::copy_file(built, next, fs::copy_options::overwrite_existing);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    std::error_code refused;
    fs::rename(next, library, refused);
    if (!refused) return;
    if (std::chrono::steady_clock::now() >= until)
      throw fs::filesystem_error("cannot put the new version in place", next, library, refused);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// zelk-sim --live in the background in `dir`, its standard error in err.txt there (and
// its standard output in `out`, when given); interrupted and waited for at the end.
class LiveProgram {
public:
  LiveProgram(const std::string& dir, const std::vector<std::string>& args,
              const std::string& out = kNoFile)
      : err(dir + "/err.txt") {
    std::vector<std::string> argv{ZELK_SIM_EXE, "--live"};
    argv.insert(argv.end(), args.begin(), args.end());
    Begin(dir, argv, out);
  }
  ~LiveProgram() { Stop(); }
  LiveProgram(const LiveProgram&) = delete;
  LiveProgram& operator=(const LiveProgram&) = delete;

  // The address it printed, or empty text when it printed none in time.
  std::string Url() const {
    const std::regex url("live view at (http://127\\.0\\.0\\.1:[0-9]+/\\?token=[0-9a-f]{32})");
    for (int i = 0; i < 3000; ++i) {
      std::smatch m;
      const std::string text = Said();
      if (std::regex_search(text, m, url)) return m[1];
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return "";
  }
  // What it has said on standard error so far.
  std::string Said() const { return simtest::ReadText(err); }
  // Interrupts it; its exit status (-1: it had to be killed).
  int Stop() {
    if (!Running()) return -1;
    Interrupt();
    for (int i = 0; i < 3000; ++i) {
      int status = 0;
      if (Exited(status)) return status;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    Kill();
    return -1;
  }

private:
#ifdef _WIN32
  void Begin(const std::string& dir, const std::vector<std::string>& argv, const std::string& out) {
    const std::vector<std::string> args(argv.begin() + 1, argv.end());
    if (!StartProgram(argv[0], dir, CommandLine(args), CREATE_NO_WINDOW, process, out, err).empty())
      process = PROCESS_INFORMATION{};
  }
  bool Running() const { return process.hProcess != nullptr; }
  // Ctrl+C in its console; when that cannot be sent, Stop ends it after its wait.
  void Interrupt() { PressCtrlC(process); }
  bool Exited(int& status) {
    if (WaitForSingleObject(process.hProcess, 0) != WAIT_OBJECT_0) return false;
    status = Ended(process, 0);
    return true;
  }
  void Kill() { Ended(process, 0); }

  PROCESS_INFORMATION process{};
#else
  void Begin(const std::string& dir, std::vector<std::string> argv, const std::string& out) {
    std::vector<char*> raw;
    for (std::string& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&files, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    const std::string saved = std::filesystem::current_path().string();
    std::filesystem::current_path(dir);
    if (posix_spawn(&pid, raw[0], &files, nullptr, raw.data(), environ) != 0) pid = -1;
    std::filesystem::current_path(saved);
    posix_spawn_file_actions_destroy(&files);
  }
  bool Running() const { return pid > 0; }
  void Interrupt() { kill(pid, SIGINT); }
  bool Exited(int& status) {
    int raw = 0;
    if (waitpid(pid, &raw, WNOHANG) != pid) return false;
    pid = -1;
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return true;
  }
  void Kill() {
    kill(pid, SIGKILL);
    int raw = 0;
    waitpid(pid, &raw, 0);
    pid = -1;
  }

  pid_t pid = -1;
#endif

  std::string err;
};

// A test's own Asio context and the thread that serves it; Stop (or the end) ends the
// thread, after which nothing of the context's sockets runs.
struct IoThread {
  boost::asio::io_context io;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{
      boost::asio::make_work_guard(io)};
  std::thread thread{[this] { io.run(); }};
  void Stop() {
    if (!thread.joinable()) return;
    work.reset();
    io.stop();
    thread.join();
  }
  ~IoThread() { Stop(); }
};

// Starts an operation with `start(handler)` and waits a bounded time for its end; a
// failure is thrown (std::runtime_error when it took too long, else the operation's
// boost::system::system_error).  The handler is a plain function, so that every step
// of the operation runs on its socket's own context (a future's token would run some on
// the system's threads, which could let go of the socket after its context is gone).
template <class Start> void Await(Start start) {
  auto ended = std::make_shared<std::promise<boost::system::error_code>>();
  std::future<boost::system::error_code> end = ended->get_future();
  start([ended](boost::system::error_code error, auto&&...) { ended->set_value(error); });
  if (end.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
    throw std::runtime_error("the live server gave no answer in time");
  if (const boost::system::error_code error = end.get()) throw boost::system::system_error(error);
}

// A tab of the live page as a test plays it: its socket to the program whose address
// is `url` (with the token, from the loopback origin), and the run so far as the server
// gives it; every wait bounded, a wait too long an exception.
class LiveTab {
public:
  explicit LiveTab(const std::string& url)
      : host(url.substr(7, url.find('/', 7) - 7)),
        token(url.substr(url.find("token=") + 6)),
        port(static_cast<unsigned short>(std::stoi(host.substr(host.find(':') + 1)))) {
    socket = std::make_unique<Socket>(Connect());
    socket->set_option(boost::beast::websocket::stream_base::decorator(
        [this](boost::beast::websocket::request_type& r) {
          r.set(boost::beast::http::field::origin, "http://" + host);
        }));
    const std::string target = "/socket?token=" + token;
    Await([&](auto done) { socket->async_handshake(host, target, std::move(done)); });
  }
  // The thread ends first, so that nothing of the socket's runs once it is gone; the
  // socket goes before the context that it belongs to.
  ~LiveTab() {
    service.Stop();
    socket.reset();
  }
  LiveTab(const LiveTab&) = delete;
  LiveTab& operator=(const LiveTab&) = delete;

  // Sends the page's `message`.
  void Say(const std::string& message) {
    Await([&](auto done) { socket->async_write(boost::asio::buffer(message), std::move(done)); });
  }
  // The next message from the server.
  nlohmann::json Next() {
    boost::beast::flat_buffer buffer;
    Await([&](auto done) { socket->async_read(buffer, std::move(done)); });
    return nlohmann::json::parse(boost::beast::buffers_to_string(buffer.data()));
  }
  // The run so far, as the server's replay of it.
  nlohmann::json Replay() {
    namespace http = boost::beast::http;
    boost::beast::tcp_stream stream(Connect());
    http::request<http::empty_body> request(http::verb::get, "/replay?token=" + token, 11);
    request.set(http::field::host, host);
    Await([&](auto done) { http::async_write(stream, request, std::move(done)); });
    boost::beast::flat_buffer buffer;
    http::response<http::string_body> response;
    Await([&](auto done) { http::async_read(stream, buffer, response, std::move(done)); });
    return zelk::sim::DecodeReplay(response.body());
  }

private:
  using Tcp = boost::asio::ip::tcp;
  using Socket = boost::beast::websocket::stream<Tcp::socket>;
  Tcp::socket Connect() {
    Tcp::socket connected(io);
    const Tcp::endpoint at(boost::asio::ip::make_address_v4("127.0.0.1"), port);
    Await([&](auto done) { connected.async_connect(at, std::move(done)); });
    return connected;
  }

  std::string host, token;
  unsigned short port;
  IoThread service;
  boost::asio::io_context& io = service.io;
  std::unique_ptr<Socket> socket;
};

} // namespace simtest
