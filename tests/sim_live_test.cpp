// The live view's server and its pacing: what it refuses (no token, a foreign Host or
// Origin, a message too large or out of its schema), what the page's requests do, and
// that a tab that stops reading costs the run nothing.  Every client talks to
// 127.0.0.1 only, each wait bounded.
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

// The simulator's headers before Asio's, whose Windows headers define "near".
#include "live/live_run.h"
#include "live/live_server.h"
#include "replay/replay.h"
#include "sim_support.h"
#include "support/live_program.h"
#include "support/temp_dir.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>

using namespace zelk::sim;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

constexpr std::chrono::seconds kWait(20);

Frame FrameOf(long tick) {
  Frame f;
  f.animats.resize(1);
  f.tick = tick;
  f.animats[0].pose.position = {500 + tick * 0.5, 500};
  f.animats[0].travelled = tick * 0.5;
  return f;
}

// Polls `done` a bounded time, `every` so often.
template <class F>
bool Eventually(F done, std::chrono::milliseconds every = std::chrono::milliseconds(5)) {
  const auto until = std::chrono::steady_clock::now() + kWait;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(every);
  }
  return done();
}

class LiveTest : public ::testing::Test {
protected:
  LiveTest()
      : live((dir.path() / "replay.html").string()),
        server((live.Begin(simtest::OpenWorld()), live), 0) {}

  std::string Host() const { return "127.0.0.1:" + std::to_string(server.Port()); }
  std::string Origin() const { return "http://" + Host(); }
  std::string WithToken(const std::string& path) const { return path + "?token=" + server.Token(); }

  tcp::socket Connect() {
    tcp::socket socket(client.io);
    const tcp::endpoint at(asio::ip::make_address_v4("127.0.0.1"), server.Port());
    simtest::Await([&](auto done) { socket.async_connect(at, std::move(done)); });
    return socket;
  }

  // One GET; its status (and body).
  http::response<http::string_body> Get(const std::string& target, const std::string& host,
                                        const std::string& origin) {
    beast::tcp_stream stream(Connect());
    http::request<http::empty_body> request(http::verb::get, target, 11);
    if (!host.empty()) request.set(http::field::host, host);
    if (!origin.empty()) request.set(http::field::origin, origin);
    simtest::Await([&](auto done) { http::async_write(stream, request, std::move(done)); });
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    simtest::Await([&](auto done) { http::async_read(stream, buffer, response, std::move(done)); });
    return response;
  }

  using Socket = websocket::stream<tcp::socket>;
  // A tab's socket, or null when the handshake was refused.
  std::unique_ptr<Socket> Open(const std::string& target, const std::string& origin) {
    auto ws = std::make_unique<Socket>(Connect());
    ws->set_option(websocket::stream_base::decorator([origin](websocket::request_type& r) {
      if (origin.empty())
        r.erase(http::field::origin);
      else
        r.set(http::field::origin, origin);
    }));
    try {
      simtest::Await([&](auto done) { ws->async_handshake(Host(), target, std::move(done)); });
    } catch (const boost::system::system_error&) {
      return nullptr;
    }
    return ws;
  }

  static std::string Read(Socket& ws) {
    beast::flat_buffer buffer;
    simtest::Await([&](auto done) { ws.async_read(buffer, std::move(done)); });
    return beast::buffers_to_string(buffer.data());
  }
  // Sends the page's `message` as text.
  static void Say(Socket& ws, const std::string& message) {
    ws.text(true);
    simtest::Await([&](auto done) { ws.async_write(asio::buffer(message), std::move(done)); });
  }

  TempDir dir;
  LiveRun live;
  LiveServer server;
  // The sockets' context: it ends before the server does.
  simtest::IoThread client;
};

TEST_F(LiveTest, ServesThePageAndTheRunOnlyToRequestsThatNameTheTokenAndTheLoopback) {
  const std::string host = Host(), origin = Origin(), page = WithToken("/");
  struct Case {
    std::string target, host, origin;
    http::status status;
  } cases[] = {
      {page, host, "", http::status::ok},
      {page, "localhost:" + std::to_string(server.Port()), origin, http::status::ok},
      {WithToken("/replay"), host, origin, http::status::ok},
      {"/", host, "", http::status::forbidden},                               // no token
      {"/?token=" + std::string(32, '0'), host, "", http::status::forbidden}, // another token
      {"/?token=" + server.Token().substr(1), host, "", http::status::forbidden},
      {page, "", "", http::status::forbidden}, // no Host
      {page, "attacker.example:" + std::to_string(server.Port()), "", http::status::forbidden},
      {page, "127.0.0.1:1", "", http::status::forbidden}, // another port
      {page, host, "http://attacker.example", http::status::forbidden},
      {page, host, "https://" + host, http::status::forbidden},
      {WithToken("/../../etc/passwd"), host, "", http::status::not_found},
      {WithToken("/socket"), host, origin, http::status::not_found}, // not an upgrade
  };
  for (const Case& c : cases) {
    const auto response = Get(c.target, c.host, c.origin);
    EXPECT_EQ(response.result(), c.status)
        << c.target << " Host " << c.host << " Origin " << c.origin;
  }
  const auto replay = Get(WithToken("/replay"), host, "");
  EXPECT_NO_THROW(DecodeReplay(replay.body()));
  EXPECT_NE(Get(page, host, "").body().find("/socket?token="), std::string::npos);
}

TEST_F(LiveTest, ATabsSocketNeedsTheTokenAndTheLoopbackOrigin) {
  EXPECT_EQ(Open("/socket", Origin()), nullptr);
  EXPECT_EQ(Open(WithToken("/socket"), ""), nullptr);
  EXPECT_EQ(Open(WithToken("/socket"), "http://attacker.example"), nullptr);
  auto ws = Open(WithToken("/socket"), Origin());
  ASSERT_NE(ws, nullptr);
  const auto state = nlohmann::json::parse(Read(*ws));
  EXPECT_EQ(state.at("kind"), "state");
  EXPECT_EQ(state.at("generation"), 1);
  EXPECT_EQ(state.at("paused"), false);
}

TEST_F(LiveTest, ThePagesRequestsPauseStepAndChangeTheRun) {
  auto ws = Open(WithToken("/socket"), Origin());
  ASSERT_NE(ws, nullptr);
  Read(*ws);
  Say(*ws, R"({"kind":"pause"})");
  ASSERT_TRUE(Eventually([&] { return live.State().paused; }));
  // Paused, each frame waits for a step.
  auto feed = std::async(std::launch::async, [&] {
    for (long t = 0; t < 3; ++t) live.Add(FrameOf(t));
  });
  ASSERT_TRUE(Eventually([&] { return live.State().ticks == 1; }));
  EXPECT_EQ(feed.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  EXPECT_EQ(live.State().ticks, 1);
  Say(*ws, R"({"kind":"step"})");
  ASSERT_TRUE(Eventually([&] { return live.State().ticks == 2; }));
  Say(*ws, R"({"kind":"speed","rate":0})");
  Say(*ws, R"({"kind":"resume"})");
  ASSERT_EQ(feed.wait_for(kWait), std::future_status::ready);
  EXPECT_EQ(live.State().ticks, 3);
  EXPECT_EQ(live.State().rate, 0);
  // The tab is told the latest state.
  ASSERT_TRUE(Eventually([&] { return nlohmann::json::parse(Read(*ws)).at("ticks") == 3; }));

  Say(*ws, R"({"kind":"save"})");
  ASSERT_TRUE(Eventually([&] { return !live.State().notice.empty(); }));
  EXPECT_NE(live.State().notice.find("replay written"), std::string::npos) << live.State().notice;
  const auto saved = DecodeReplay(simtest::ReadFile((dir.path() / "replay.html").string()));
  EXPECT_EQ(saved.at("frames").size(), 3u);
  EXPECT_DOUBLE_EQ(saved.at("frames").at(2).at("x").get<double>(), 501);

  EXPECT_FALSE(live.Stopped());
  Say(*ws, R"({"kind":"restart"})");
  ASSERT_TRUE(Eventually([&] { return live.Stopped(); }));
  live.Begin(simtest::OpenWorld());
  EXPECT_FALSE(live.Stopped());
  EXPECT_EQ(live.State().generation, 2);
  EXPECT_EQ(live.State().ticks, 0);
}

TEST_F(LiveTest, AnOversizedMessageEndsTheSocketAndChangesNothing) {
  auto ws = Open(WithToken("/socket"), Origin());
  ASSERT_NE(ws, nullptr);
  Read(*ws);
  std::string big = R"({"kind":"pause","x":")" + std::string(kMostMessageBytes, 'x') + "\"}";
  Say(*ws, big);
  EXPECT_THROW(Read(*ws), boost::system::system_error);
  EXPECT_FALSE(live.State().paused);
}

TEST(LiveRequests, OnlyMessagesOfTheSchemaAreTaken) {
  LiveRun live("unused.html");
  live.Begin(simtest::OpenWorld());
  const char* refused[] = {"",
                           "pause",
                           "[]",
                           R"("pause")",
                           R"({})",
                           R"({"kind":1})",
                           R"({"kind":"jump"})",
                           R"({"kind":"pause","then":"resume"})",
                           R"({"kind":"speed"})",
                           R"({"kind":"speed","rate":"9"})",
                           R"({"kind":"speed","rate":-1})",
                           R"({"kind":"speed","rate":1e9})",
                           R"({"kind":"step","rate":1})",
                           R"({"kind":"reload"})",
                           R"({"kind":"reload","mode":"sometimes"})",
                           R"({"kind":"reload","mode":1})",
                           R"({"kind":"reload","mode":"restart","rate":1})",
                           R"({"kind":"pause"} trailing)"};
  for (const char* message : refused) EXPECT_FALSE(live.Apply(message).empty()) << message;
  EXPECT_FALSE(live.State().paused);
  EXPECT_EQ(live.State().rate, kLiveRate);
  EXPECT_FALSE(live.Apply(std::string(kMostMessageBytes + 1, ' ')).empty());
  EXPECT_EQ(live.Apply(R"({"kind":"speed","rate":120.5})"), "");
  EXPECT_EQ(live.State().rate, 120.5);
  EXPECT_EQ(live.Apply(R"({"kind":"save"})"), "");
  EXPECT_EQ(live.State().notice, "no tick to save yet");
  EXPECT_FALSE(live.RestartsOnReload());
  EXPECT_EQ(live.Apply(R"({"kind":"reload","mode":"restart"})"), "");
  EXPECT_TRUE(live.RestartsOnReload());
  EXPECT_EQ(live.State().reload, "restart");
}

TEST_F(LiveTest, ATabThatStopsReadingDoesNotHoldTheRun) {
  // A tab that opens its socket and never reads again, while the run goes as fast as it
  // can: every state is sent to it, none waits for it, and what it has not taken stays
  // at one message.
  auto stalled = Open(WithToken("/socket"), Origin());
  ASSERT_NE(stalled, nullptr);
  ASSERT_EQ(live.Apply(R"({"kind":"speed","rate":0})"), "");
  constexpr long kTicks = 20000;
  std::size_t most = 0;
  auto feed = std::async(std::launch::async, [&] {
    for (long t = 0; t < kTicks; ++t) {
      live.Add(FrameOf(t));
      if (t % 100 == 0) most = std::max(most, server.MostPending());
    }
  });
  ASSERT_EQ(feed.wait_for(std::chrono::seconds(120)), std::future_status::ready);
  EXPECT_EQ(live.State().ticks, kTicks);
  // At most one state and one message of ticks are held for it: the ticks it lacks are
  // taken from the run only when its socket is free, so no message waits behind another.
  long generation = 0;
  ReplayPosition none;
  const std::string wholeRun = live.Growth(generation, none);
  EXPECT_LE(most, 2 * StateJson(live.State()).size() + wholeRun.size());
  // When it reads again it gets the latest state, and every tick it lacks, each message
  // of ticks following on from the one before.
  std::string columns;
  long state = 0, ticks = 0;
  EXPECT_TRUE(Eventually([&] {
    const auto message = nlohmann::json::parse(Read(*stalled));
    if (message.at("kind") == "state") state = message.at("ticks").get<long>();
    if (message.at("kind") == "ticks") {
      EXPECT_EQ(message.at("from").at("columns").get<std::size_t>(), columns.size());
      columns += message.at("columns").get<std::string>();
      ticks = message.at("ticks").get<long>();
    }
    return state == kTicks && ticks == kTicks;
  }));
  EXPECT_EQ(columns, nlohmann::json::parse(wholeRun).at("columns").get<std::string>());
}

// The pace against how far the world is ahead: a frame the world has left further
// behind than the rate's lead (it was made while the run went as fast as it goes) goes
// at once, the frames within the lead at the rate, and a paused view holds every frame,
// however far behind, until a step.
TEST(LivePace, FramesTheWorldLeftBehindGoAtOnceAndTheRestAtTheRate) {
  LiveRun live("unused.html");
  live.Begin(simtest::OpenWorld());
  ASSERT_EQ(live.Apply(R"({"kind":"speed","rate":0})"), "");
  EXPECT_EQ(live.Lead(), 4096);
  ASSERT_EQ(live.Apply(R"({"kind":"speed","rate":5})"), "");
  const long lead = live.Lead();
  EXPECT_EQ(lead, 4);
  constexpr long kMade = 1000;
  auto feed = [&](long from, long to) {
    return std::async(std::launch::async, [&live, from, to] {
      for (long t = from; t < to; ++t) {
        live.Made(kMade);
        live.Add(FrameOf(t));
      }
    });
  };
  // A fifth of a second a frame would take minutes.
  auto behind = feed(0, kMade - lead);
  ASSERT_EQ(behind.wait_for(kWait), std::future_status::ready);
  auto within = feed(kMade - lead, kMade - lead + 2);
  EXPECT_EQ(within.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  ASSERT_EQ(within.wait_for(kWait), std::future_status::ready);
  EXPECT_EQ(live.State().ticks, kMade - lead + 2);

  ASSERT_EQ(live.Apply(R"({"kind":"pause"})"), "");
  EXPECT_EQ(live.Lead(), 4);
  auto paused = std::async(std::launch::async, [&live] {
    live.Made(10 * kMade);
    live.Add(FrameOf(kMade));
  });
  EXPECT_EQ(paused.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  ASSERT_EQ(live.Apply(R"({"kind":"step"})"), "");
  EXPECT_EQ(paused.wait_for(kWait), std::future_status::ready);
}

// What a tab is given of the run: messages of ticks that follow on from each other and
// add up to the run's replay, the run's end as it comes, nothing once it has it all, and
// the whole of a fresh run after a restart.
TEST(LiveGrowth, MessagesOfTicksAddUpToTheRunsReplay) {
  TempDir dir;
  LiveRun live((dir.path() / "replay.html").string());
  live.Begin(simtest::OpenWorld());
  ASSERT_EQ(live.Apply(R"({"kind":"speed","rate":0})"), "");
  auto add = [&](long from, long to) {
    for (long t = from; t < to; ++t) {
      Frame f = FrameOf(t);
      f.animats[0].trace = "line " + std::to_string(t % 4) + "\n"; // new dictionary entries
      live.Add(f);
    }
  };
  long generation = 0;
  ReplayPosition had;
  EXPECT_EQ(live.Growth(generation, had), "") << "no tick yet";
  add(0, 2);
  std::vector<nlohmann::json> messages;
  messages.push_back(nlohmann::json::parse(live.Growth(generation, had)));
  add(2, 9);
  messages.push_back(nlohmann::json::parse(live.Growth(generation, had)));
  EXPECT_EQ(live.Growth(generation, had), "") << "nothing new";

  const auto whole = nlohmann::json::parse(ExtractReplayJson(live.ReplayPage()));
  nlohmann::json joined = {{"ticks", 0}, {"columns", ""}};
  const char* dictionaries[] = {"steps", "commands", "drawings", "seen", "traces"};
  for (const char* d : dictionaries) joined[d] = nlohmann::json::array();
  for (const auto& m : messages) {
    EXPECT_EQ(m.at("kind"), "ticks");
    EXPECT_EQ(m.at("generation"), 1);
    EXPECT_EQ(m.at("from").at("ticks"), joined.at("ticks"));
    EXPECT_EQ(m.at("from").at("columns"), joined.at("columns").get<std::string>().size());
    for (const char* d : dictionaries) {
      EXPECT_EQ(m.at("from").at(d), joined.at(d).size()) << d;
      for (const auto& entry : m.at(d)) joined[d].push_back(entry);
    }
    joined["columns"] =
        joined.at("columns").get<std::string>() + m.at("columns").get<std::string>();
    joined["ticks"] = m.at("ticks");
    EXPECT_FALSE(m.contains("end"));
  }
  EXPECT_EQ(messages[0].at("ticks"), 2);
  EXPECT_EQ(joined.at("ticks"), whole.at("ticks"));
  EXPECT_EQ(joined.at("columns"), whole.at("columns"));
  for (const char* d : dictionaries) EXPECT_EQ(joined.at(d), whole.at(d)) << d;
  EXPECT_EQ(whole.at("traces").size(), 5u); // "" and the four lines

  // The end comes as a message of its own, with no tick.
  RunEnd end;
  end.how = Ending::Crashed;
  end.tick = 9;
  end.message = "the brain crashed";
  live.Finish(end);
  const auto ended = nlohmann::json::parse(live.Growth(generation, had));
  EXPECT_EQ(ended.at("ticks"), 9);
  EXPECT_EQ(ended.at("columns"), "");
  EXPECT_EQ(ended.at("end").at("text"), "the brain crashed");
  EXPECT_EQ(live.Growth(generation, had), "");

  // A fresh run: the tab of the last one is given this one from its start.
  live.Begin(simtest::OpenWorld());
  add(0, 3);
  const auto fresh = nlohmann::json::parse(live.Growth(generation, had));
  EXPECT_EQ(generation, 2);
  EXPECT_EQ(fresh.at("generation"), 2);
  EXPECT_EQ(fresh.at("from").at("ticks"), 0);
  EXPECT_EQ(fresh.at("ticks"), 3);
}

// The program's live run end to end: paused from a tab for several times its tick
// timeout, it is no timeout (the page's hold is not the brain's time), a step while
// paused makes one tick and no more, and the run goes on to its end once resumed; an
// interruption then ends the program with the run's status, its replay written.
TEST(LiveProgramRun, APauseLongerThanTheTickTimeoutIsNoTimeout) {
  TempDir dir;
  constexpr std::size_t kTicks = 60;
  simtest::LiveProgram program(dir.path().string(), {"--quiet", "--ticks", std::to_string(kTicks),
                                                     "--tick-timeout", "1", "--replay", "r.html"});
  const std::string url = program.Url();
  ASSERT_FALSE(url.empty()) << program.Said();
  {
    simtest::LiveTab tab(url);
    auto ticks = [&tab] { return tab.Replay().at("frames").size(); };
    tab.Say(R"({"kind":"pause"})");
    // Three times the timeout, which is long enough that a loaded machine's slow start of
    // the brain is no timeout.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const std::size_t paused = ticks();
    ASSERT_LT(paused, kTicks) << "the run ended before the pause";
    EXPECT_EQ(ticks(), paused) << "it holds still";
    tab.Say(R"({"kind":"step"})");
    EXPECT_TRUE(Eventually([&] { return ticks() == paused + 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(ticks(), paused + 1) << "one step, one tick";
    tab.Say(R"({"kind":"speed","rate":0})");
    tab.Say(R"({"kind":"resume"})");
    nlohmann::json state = nlohmann::json::object();
    for (int i = 0; i < 10000 && !state.value("ended", false); ++i) state = tab.Next();
    EXPECT_EQ(state.value("end", "?"), "");
    EXPECT_EQ(state.value("ticks", 0), static_cast<long>(kTicks));
  }
  EXPECT_EQ(program.Stop(), 0);
  EXPECT_EQ(DecodeReplay(simtest::ReadFile((dir.path() / "r.html").string()))["frames"].size(),
            kTicks);
}

// The traces of `frames` (a replay's) one after the other, as the brain printed them.
std::string TracesOf(const nlohmann::json& frames) {
  std::string printed;
  for (const auto& frame : frames) printed += frame.at("trace").get<std::string>();
  return printed;
}

// A run that goes as fast as it goes is ahead of what the view has shown: its worker
// may make thousands of ticks before the view takes them.  Set back to a slow rate, the
// view goes on from the world's tick (the brain prints each tick's number as it makes
// it), not thousands of ticks behind it at the new rate; paused there and resumed at the
// slow rate, the same.  The replay keeps every tick all the same.
TEST(LiveProgramRun, ASlowerSpeedGoesOnFromTheWorldsTick) {
  TempDir dir;
  const std::string out = (dir.path() / "out.txt").string();
  // Far more ticks than it makes before the interruption.
  simtest::LiveProgram program(dir.path().string(),
                               {"--brain", ZELK_RELOAD_BRAIN_LEFT, "--module", "Reloadable",
                                "--data", ZELK_SIM_DATA, "--ticks", "1000000", "--replay",
                                "r.html"},
                               out);
  const std::string url = program.Url();
  ASSERT_FALSE(url.empty()) << program.Said();
  // The ticks the world has made: the brain's count of them, one past the last printed.
  auto world = [&] {
    const std::string text = simtest::ReadText(out);
    const std::string mark = "reload brain left: tick ";
    const std::size_t at = text.rfind(mark);
    return at == std::string::npos ? 0 : std::stol(text.substr(at + mark.size())) + 1;
  };
  {
    simtest::LiveTab tab(url);
    // The ticks the view has, as the latest state says: `next` reads the next message.
    long shown = 0;
    auto next = [&] {
      const nlohmann::json message = tab.Next();
      if (message.at("kind") == "state") shown = message.at("ticks").get<long>();
      return shown;
    };
    // As fast as it goes until the tab is told of a thousand ticks more.
    auto fast = [&] {
      const long from = shown;
      tab.Say(R"({"kind":"speed","rate":0})");
      while (next() < from + 1000) {
      }
    };
    // Paused, the world makes what is left of its lead past the view and waits there.
    auto holdStill = [&] {
      tab.Say(R"({"kind":"pause"})");
      long made = -1;
      EXPECT_TRUE(Eventually([&] {
        const long before = made;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        made = world();
        return made == before;
      })) << "the world does not wait for a paused view";
    };
    // The view reaches the world's tick as it was once the speed was set (each state
    // read in turn, a message a tick).
    auto reachesTheWorld = [&](const char* how) {
      const long made = world();
      EXPECT_TRUE(Eventually([&] { return next() >= made; }, std::chrono::milliseconds(0)))
          << how << ": the view stays behind the world, at " << shown << " of " << made;
    };

    fast();
    holdStill();
    tab.Say(R"({"kind":"speed","rate":5})");
    tab.Say(R"({"kind":"resume"})");
    reachesTheWorld("resumed at 5 ticks a second");

    fast();
    tab.Say(R"({"kind":"speed","rate":5})");
    reachesTheWorld("slowed to 5 ticks a second");
    holdStill();
  }
  EXPECT_EQ(program.Stop(), 130);
  const auto frames = DecodeReplay(simtest::ReadFile((dir.path() / "r.html").string()))["frames"];
  EXPECT_EQ(static_cast<long>(frames.size()), world());
  EXPECT_EQ(TracesOf(frames), simtest::ReadText(out)) << "the replay's ticks are the world's";
}

} // namespace
