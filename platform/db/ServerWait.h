#pragma once
// Bounds on how long the calls of the drivers wait for their server.
//
// Nothing is bounded unless the calling thread holds a WaitScope: the
// statements of applications run to their end. A scope bounds every driver
// call made on its thread while it lives:
//   - a whole bound ends all its calls by one deadline (a connect routine);
//   - a statement bound lets each call wait that long (the service's visit);
//   - a stop source ends a wait as soon as it is requested.
// Scopes nest and the tightest bound holds. When a bound cuts a wait the
// driver asks the server to cancel the statement where it can, and shuts the
// socket down when no answer follows, so a server that stopped answering
// cannot hold the call. The scope whose bound cut (with the scopes inside
// it) is then spent, as are stoppable scopes once their stop is requested:
// each later call inside fails at once with EWaitCut, sending nothing.
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <type_traits>

#include "Driver.h"

namespace db {

// A wait that a bound or a stop cut short. It is no lost connection that a
// reconnect could mend: the caller gives up on the work under the scope.
class EWaitCut : public EDriverError {
public:
  explicit EWaitCut(std::string msg) : EDriverError(std::move(msg), "57014") {}
};

// A stop request that scopes can follow; request() may come from any thread.
class WaitStop {
public:
  // why: the message of the waits it ends (empty: a plain one).
  explicit WaitStop(std::string why = {}) : why_(std::move(why)) {}
  void request();
  const std::string& why() const { return why_; }
  void reset() { requested_ = false; }
  bool requested() const { return requested_; }

private:
  std::string why_;
  std::atomic<bool> requested_{false};
};

class WaitScope {
public:
  // wholeSeconds: all calls of the scope end by now + that (0: no bound);
  // statementSeconds: each call waits at most that long (0: no bound);
  // stop: ends the waits when requested (nullptr: none). what names the work
  // in the message of a cut ("The connect").
  WaitScope(int wholeSeconds, int statementSeconds, const WaitStop* stop = nullptr, std::string what = {});
  ~WaitScope();
  WaitScope(const WaitScope&) = delete;
  WaitScope& operator=(const WaitScope&) = delete;

  // Whether a cut spent this scope.
  bool spent() const { return !spentWhy_.empty(); }
  const std::string& what() const { return what_; }

private:
  friend class ServerWait;
  friend void CheckWaitScope();
  using Clock = std::chrono::steady_clock;
  Clock::time_point deadline_ = Clock::time_point::max();
  int wholeSeconds_;
  int statementSeconds_;
  const WaitStop* stop_;
  std::string what_;
  std::string spentWhy_;
  WaitScope* outer_;
};

// CheckWaitScope(), declared in Driver.h, raises EWaitCut when a scope of
// this thread is spent or stopped.

// One call of a driver that waits on its server, on the thread that makes it.
// Made before the call (raises EWaitCut when a scope of the thread is spent);
// without a scope, or inside another ServerWait of the thread, it does nothing.
//   hard: makes the blocked call return (shuts the socket down); it runs on
//         another thread and must be quick;
//   soft: asks the server to cancel the statement (PQcancel, KILL QUERY); it
//         runs on a thread of its own and may block; hard follows when the
//         call is still waiting kCancelGraceSeconds later.
class ServerWait {
public:
  explicit ServerWait(std::function<void()> hard, std::function<void()> soft = {});
  ~ServerWait();
  ServerWait(const ServerWait&) = delete;
  ServerWait& operator=(const ServerWait&) = delete;

  // Ends the wait: no cut runs after it. Returns whether the wait was cut;
  // a cut spends the scope it came from (also when the call got its answer).
  bool end();
  // After end() returned true: the error that says why.
  [[noreturn]] void raise() const;

  // Runs f under a ServerWait; an EDriverError of a call that was cut becomes
  // the cut's EWaitCut. Without a bound on the thread f just runs.
  template <class H, class S, class F>
  static auto Run(H&& hard, S&& soft, F&& f) -> decltype(f()) {
    if (!Bounded()) return f();
    ServerWait w{std::function<void()>(std::forward<H>(hard)), std::function<void()>(std::forward<S>(soft))};
    try {
      if constexpr (std::is_void_v<decltype(f())>) {
        f();
        w.end();
        return;
      } else {
        auto r = f();
        w.end();
        return r;
      }
    } catch (const EDriverError&) {
      if (w.end()) w.raise();
      throw;
    }
  }
  // Whether a wait made now would be watched: a scope is held, and no other
  // wait of the thread is.
  static bool Bounded();

  struct Entry;

private:
  Entry* entry_ = nullptr;
  std::string why_;
};

// Seconds a soft cancel is given before the socket is shut down.
constexpr int kCancelGraceSeconds = 2;

}  // namespace db
