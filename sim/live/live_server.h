// The live view's server: the viewer (the replay page of the run so far with the live
// part, live.js, which grows it), the run so far as a plain replay page, and a WebSocket
// per tab that carries the run's state and its new ticks to the page and the page's
// requests back.  It listens on the loopback address only, and every request names a
// random token that only the printed address holds; the Host and Origin headers must
// name the loopback address and the server's port, so that no other site (nor a name
// rebound to 127.0.0.1) can reach it.  It serves no file of the machine.  A tab gets
// the latest state, never a queue of old ones, and the ticks it lacks are taken from the
// run only when its socket is free to send them, so that a slow or vanished tab costs
// the run nothing and one that reads again catches up at once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "live/live_run.h"

namespace zelk { namespace sim {

class LiveServer {
public:
  // Listens on 127.0.0.1:`port` (0: a free port) and serves on a thread of its own.
  // Throws std::runtime_error when it cannot listen.
  LiveServer(LiveRun& run, uint16_t port);
  ~LiveServer();
  LiveServer(const LiveServer&) = delete;
  LiveServer& operator=(const LiveServer&) = delete;

  uint16_t Port() const;
  const std::string& Token() const;
  // The viewer's address, token included.
  std::string Url() const;
  // The bytes a tab's socket has been given to send and not yet sent, most of all tabs
  // (at most one state message and one message of ticks a tab).
  std::size_t MostPending() const;

  class Impl;

private:
  std::unique_ptr<Impl> impl;
};

// A token of 128 random bits from the system's source, as 32 hexadecimal digits.
std::string RandomToken();

}} // namespace zelk::sim
