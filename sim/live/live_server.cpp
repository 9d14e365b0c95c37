#include "live/live_server.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "live_script.h" // generated: kLiveScriptText

namespace zelk { namespace sim {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

// A request's head and body may be no larger than this; the page asks for little.
constexpr std::size_t kMostHeaderBytes = 8192;
constexpr std::size_t kMostBodyBytes = 1024;
// How long a request may take to arrive and its answer to leave.
constexpr std::chrono::seconds kRequestTime(15);

// The value of `name` in the query of `target` ("/path?a=1&token=..."), or none.
std::optional<std::string> QueryValue(beast::string_view target, const std::string& name) {
  const std::size_t question = target.find('?');
  if (question == beast::string_view::npos) return std::nullopt;
  beast::string_view query = target.substr(question + 1);
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const beast::string_view pair = query.substr(0, amp);
    const std::size_t equals = pair.find('=');
    if (equals != beast::string_view::npos && pair.substr(0, equals) == name)
      return std::string(pair.substr(equals + 1));
    if (amp == beast::string_view::npos) break;
    query = query.substr(amp + 1);
  }
  return std::nullopt;
}

beast::string_view PathOf(beast::string_view target) { return target.substr(0, target.find('?')); }

// Compares in a time that does not tell how much of the token was right.
bool SameToken(const std::string& given, const std::string& token) {
  if (given.size() != token.size()) return false;
  unsigned char differ = 0;
  for (std::size_t i = 0; i < token.size(); ++i)
    differ |= static_cast<unsigned char>(given[i] ^ token[i]);
  return differ == 0;
}

// The replay page of the run so far with the live part after its own script: the page
// grows as the socket brings the run's new ticks, and its bar gains the run's controls.
std::string LivePage(const LiveRun& run) {
  long generation = 0;
  std::string page = run.ReplayPage(&generation);
  const std::string script = "<script data-generation=\"" + std::to_string(generation) + "\">\n" +
                             std::string(kLiveScriptText, sizeof(kLiveScriptText) - 1) +
                             "</script>\n";
  // The page's data is written with every "<" escaped, so its last "</body>" is its own.
  const std::size_t end = page.rfind("</body>");
  page.insert(end == std::string::npos ? page.size() : end, script);
  return page;
}

} // namespace

class Tab;

class LiveServer::Impl {
public:
  Impl(LiveRun& run, uint16_t port) : run(run), token(RandomToken()), acceptor(io) {
    const tcp::endpoint loopback(asio::ip::make_address_v4("127.0.0.1"), port);
    beast::error_code error;
    acceptor.open(loopback.protocol(), error);
    if (!error) acceptor.bind(loopback, error);
    if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
    if (error)
      throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " +
                               error.message());
    this->port = acceptor.local_endpoint().port();
    hosts = {"127.0.0.1:" + std::to_string(this->port), "localhost:" + std::to_string(this->port)};
    run.OnChange([this] { Notify(); });
    Accept();
    thread = std::thread([this] { io.run(); });
  }
  ~Impl() {
    run.OnChange(nullptr);
    io.stop();
    thread.join();
  }

  // Why the request may not be served; empty text when it may.  `socket`: it opens a
  // WebSocket, which a browser always sends with its Origin.
  template <class Request> std::string Refusal(const Request& request, bool socket) const {
    const std::optional<std::string> given = QueryValue(request.target(), "token");
    if (!given || !SameToken(*given, token)) return "no valid token";
    const auto host = request.find(http::field::host);
    if (host == request.end() || !Ours(host->value(), "")) return "a foreign Host";
    const auto origin = request.find(http::field::origin);
    if (origin == request.end() ? socket : !Ours(origin->value(), "http://"))
      return "a foreign Origin";
    return "";
  }

  void Notify() {
    if (notifying.exchange(true)) return;
    asio::post(io, [this] {
      notifying = false;
      Broadcast(StateJson(run.State()));
    });
  }
  void Broadcast(const std::string& message);
  void Join(const std::shared_ptr<Tab>& tab) {
    std::lock_guard<std::mutex> lock(tabsMutex);
    tabs.push_back(tab);
  }
  std::size_t MostPending() const;

  LiveRun& run;
  const std::string token;
  asio::io_context io;
  uint16_t port = 0;

private:
  bool Ours(beast::string_view value, const std::string& scheme) const {
    for (const std::string& host : hosts)
      if (value == scheme + host) return true;
    return false;
  }
  void Accept();

  tcp::acceptor acceptor;
  std::vector<std::string> hosts;
  std::atomic<bool> notifying{false};
  mutable std::mutex tabsMutex;
  std::vector<std::weak_ptr<Tab>> tabs;
  std::thread thread;
};

// One tab's socket.  It holds at most one message being sent and the latest one after
// it: a newer state replaces an unsent older one.
class Tab : public std::enable_shared_from_this<Tab> {
public:
  Tab(tcp::socket socket, LiveServer::Impl& server) : ws(std::move(socket)), server(server) {}

  void Open(const http::request<http::string_body>& request) {
    ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws.read_message_max(kMostMessageBytes);
    ws.async_accept(request, [self = shared_from_this()](beast::error_code error) {
      if (error) return;
      self->server.Join(self);
      self->Push(StateJson(self->server.run.State()));
      self->Read();
    });
  }

  // On the server's thread.
  void Push(std::string message) {
    latest = std::move(message);
    waiting = true;
    Update();
    WriteNext();
  }
  std::size_t Pending() const { return pending; }

private:
  void Read() {
    ws.async_read(in, [self = shared_from_this()](beast::error_code error, std::size_t) {
      if (error) return; // closed, or a message past the bound: the socket is done
      const std::string text = beast::buffers_to_string(self->in.data());
      self->in.consume(self->in.size());
      const std::string refused = self->server.run.Apply(text);
      if (!refused.empty()) {
        self->ws.async_close(websocket::close_reason(websocket::close_code::policy_error, refused),
                             [self](beast::error_code) {});
        return;
      }
      self->Read();
    });
  }
  // The latest state first; then the ticks that the tab lacks, all of them at once, taken
  // from the run when the socket is free, so that nothing waits in a queue for a tab that
  // reads slowly or not at all: once it reads again it is given what it lacks by then.
  void WriteNext() {
    if (writing) return;
    if (waiting) {
      sending = std::move(latest);
      waiting = false;
    } else {
      sending = server.run.Growth(generation, had);
      if (sending.empty()) return;
    }
    writing = true;
    Update();
    ws.text(true);
    ws.async_write(asio::buffer(sending),
                   [self = shared_from_this()](beast::error_code error, std::size_t) {
                     self->writing = false;
                     self->Update();
                     if (!error) self->WriteNext();
                   });
  }
  void Update() { pending = (writing ? sending.size() : 0) + (waiting ? latest.size() : 0); }

  websocket::stream<beast::tcp_stream> ws;
  LiveServer::Impl& server;
  beast::flat_buffer in;
  std::string sending, latest;
  bool writing = false, waiting = false;
  long generation = 0; // the run of which the tab was given ticks
  ReplayPosition had;  // what it was given of that run
  std::atomic<std::size_t> pending{0};
};

void LiveServer::Impl::Broadcast(const std::string& message) {
  std::vector<std::shared_ptr<Tab>> open;
  {
    std::lock_guard<std::mutex> lock(tabsMutex);
    std::vector<std::weak_ptr<Tab>> kept;
    for (const std::weak_ptr<Tab>& weak : tabs)
      if (std::shared_ptr<Tab> tab = weak.lock()) {
        open.push_back(tab);
        kept.push_back(weak);
      }
    tabs = std::move(kept);
  }
  for (const std::shared_ptr<Tab>& tab : open) tab->Push(message);
}

std::size_t LiveServer::Impl::MostPending() const {
  std::lock_guard<std::mutex> lock(tabsMutex);
  std::size_t most = 0;
  for (const std::weak_ptr<Tab>& weak : tabs)
    if (std::shared_ptr<Tab> tab = weak.lock()) most = std::max(most, tab->Pending());
  return most;
}

namespace {

// One HTTP request: read within its bounds, checked, answered, and the connection
// closed; or handed on as a tab's WebSocket.
class Exchange : public std::enable_shared_from_this<Exchange> {
public:
  Exchange(tcp::socket socket, LiveServer::Impl& server)
      : stream(std::move(socket)), server(server) {}

  void Read() {
    parser.emplace();
    parser->header_limit(kMostHeaderBytes);
    parser->body_limit(kMostBodyBytes);
    stream.expires_after(kRequestTime);
    http::async_read(stream, buffer, *parser,
                     [self = shared_from_this()](beast::error_code error, std::size_t) {
                       if (error) {
                         if (error == http::error::body_limit || error == http::error::header_limit)
                           self->Answer(http::status::payload_too_large, "text/plain",
                                        "request too large\n", 11);
                         return;
                       }
                       self->Serve(self->parser->release());
                     });
  }

private:
  void Serve(const http::request<http::string_body>& request) {
    const int version = request.version();
    const bool socket = websocket::is_upgrade(request);
    if (request.method() != http::verb::get)
      return Answer(http::status::method_not_allowed, "text/plain", "only GET\n", version);
    const std::string refused = server.Refusal(request, socket);
    if (!refused.empty())
      return Answer(http::status::forbidden, "text/plain", "refused: " + refused + "\n", version);
    const beast::string_view path = PathOf(request.target());
    if (socket && path == "/socket") {
      stream.expires_never();
      std::make_shared<Tab>(stream.release_socket(), server)->Open(request);
      return;
    }
    if (!socket && path == "/")
      return Answer(http::status::ok, "text/html; charset=utf-8", LivePage(server.run), version);
    if (!socket && path == "/replay")
      return Answer(http::status::ok, "text/html; charset=utf-8", server.run.ReplayPage(), version);
    Answer(http::status::not_found, "text/plain", "not found\n", version);
  }

  void Answer(http::status status, const char* type, std::string body, int version) {
    auto response = std::make_shared<http::response<http::string_body>>(status, version);
    response->set(http::field::content_type, type);
    response->set(http::field::cache_control, "no-store");
    response->set("Referrer-Policy", "no-referrer");
    response->set("X-Frame-Options", "SAMEORIGIN");
    response->set("X-Content-Type-Options", "nosniff");
    response->keep_alive(false);
    response->body() = std::move(body);
    response->prepare_payload();
    http::async_write(stream, *response,
                      [self = shared_from_this(), response](beast::error_code, std::size_t) {
                        beast::error_code ignored;
                        self->stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
                      });
  }

  beast::tcp_stream stream;
  LiveServer::Impl& server;
  beast::flat_buffer buffer;
  std::optional<http::request_parser<http::string_body>> parser;
};

} // namespace

void LiveServer::Impl::Accept() {
  acceptor.async_accept(asio::make_strand(io), [this](beast::error_code error, tcp::socket socket) {
    if (!error) std::make_shared<Exchange>(std::move(socket), *this)->Read();
    Accept();
  });
}

LiveServer::LiveServer(LiveRun& run, uint16_t port) : impl(std::make_unique<Impl>(run, port)) {}
LiveServer::~LiveServer() = default;

uint16_t LiveServer::Port() const { return impl->port; }
const std::string& LiveServer::Token() const { return impl->token; }
std::string LiveServer::Url() const {
  return "http://127.0.0.1:" + std::to_string(impl->port) + "/?token=" + impl->token;
}
std::size_t LiveServer::MostPending() const { return impl->MostPending(); }

std::string RandomToken() {
  std::random_device source;
  std::string token;
  char digits[9];
  for (int i = 0; i < 4; ++i) {
    std::snprintf(digits, sizeof digits, "%08x", static_cast<unsigned>(source()));
    token += digits;
  }
  return token;
}

}} // namespace zelk::sim
