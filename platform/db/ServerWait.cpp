/*
 * Bounds driver calls by thread-local scopes and one process-wide watchdog thread. WaitScope
 * objects form a per-thread chain through outer_. A ServerWait made before a call walks that chain
 * to take the earliest deadline and collect the stop sources, then registers an Entry with the
 * Watchdog. The watchdog sleeps until the nearest deadline or a poke, starts soft cancels on
 * detached threads, and runs hard cuts itself after the grace period. end() unregisters the entry
 * under the watchdog lock and marks scopes spent from the innermost out to the one whose bound
 * cut.
 */
#include "ServerWait.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace db {

namespace {

using Clock = std::chrono::steady_clock;

// The innermost scope of this thread; the constructor pushes and the destructor pops, so scopes
// must end in reverse order of creation.
thread_local WaitScope* tlScope = nullptr;
// True while this thread has a registered ServerWait, so nested ServerWaits on the thread do
// nothing.
thread_local bool tlInWait = false;

// Seconds(1) gives "1 second"; Seconds(5) gives "5 seconds".
std::string Seconds(int n) { return std::to_string(n) + (n == 1 ? " second" : " seconds"); }

}  // namespace

struct ServerWait::Entry {
  Clock::time_point deadline;
  std::string deadlineWhy;
  // end() stops marking scopes spent once it reaches this scope.
  const WaitScope* cause = nullptr;  // the scope whose bound gives the deadline
  std::vector<const WaitStop*> stops;
  std::function<void()> hard, soft;
  // Watchdog side, under its lock.
  bool fired = false;
  // Set when a stop, not a deadline, made the entry fire.
  bool stopped = false;
  bool hardDone = false;
  // Stays at max until soft has started; from then it is the time at which hard follows.
  Clock::time_point hardAt = Clock::time_point::max();
};

namespace {

const char* const kStopWhy = "The statement was cancelled: a stop was requested";

// One thread for the whole process watches the registered waits and cuts
// those whose deadline passed or whose stop was requested.
class Watchdog {
public:
  static Watchdog& Get() {
    // The watchdog is never deleted, so its detached thread cannot outlive it, even at exit.
    static Watchdog* w = new Watchdog;  // lives as long as the process; its thread never ends
    return *w;
  }
  void add(ServerWait::Entry* e) {
    {
      std::lock_guard<std::mutex> g(m_);
      entries_.push_back(e);
    }
    cv_.notify_all();
  }
  // Unregisters e; afterwards no cut of it runs. Returns whether it fired.
  bool remove(ServerWait::Entry* e, bool& stopped) {
    std::lock_guard<std::mutex> g(m_);
    entries_.erase(std::remove(entries_.begin(), entries_.end(), e), entries_.end());
    stopped = e->stopped;
    return e->fired;
  }
  // Locking and releasing m_ before notifying means a loop that has checked the stops but not yet
  // begun waiting cannot miss this wake-up.
  void poke() {
    { std::lock_guard<std::mutex> g(m_); }
    cv_.notify_all();
  }

private:
  Watchdog() { std::thread([this] { loop(); }).detach(); }

  void loop() {
    std::unique_lock<std::mutex> l(m_);
    for (;;) {
      const Clock::time_point now = Clock::now();
      Clock::time_point next = Clock::time_point::max();
      for (ServerWait::Entry* e : entries_) {
        if (!e->fired) {
          const bool stopped =
              std::any_of(e->stops.begin(), e->stops.end(), [](const WaitStop* s) { return s->requested(); });
          // With soft set, a cut at time t starts soft at t and sets hard for t plus 2 s; without
          // soft, hard runs at once.
          if (stopped || now >= e->deadline) {
            e->fired = true;
            e->stopped = stopped;
            if (e->soft) {
              // Soft may block, so it gets its own thread; hard runs here under m_, which is why
              // it must be quick.
              std::thread(e->soft).detach();
              e->hardAt = now + std::chrono::seconds(kCancelGraceSeconds);
            } else {
              e->hard();
              e->hardDone = true;
            }
          } else {
            next = std::min(next, e->deadline);
          }
        }
        // Covers entries that fired in this pass and in earlier ones.
        if (e->fired && !e->hardDone) {
          if (now >= e->hardAt) {
            e->hard();
            e->hardDone = true;
          } else {
            next = std::min(next, e->hardAt);
          }
        }
      }
      // With nothing timed, the loop sleeps until add() or poke() wakes it; request() pokes, so
      // stops are still seen.
      if (next == Clock::time_point::max()) cv_.wait(l);
      else cv_.wait_until(l, next);
    }
  }

  std::mutex m_;
  std::condition_variable cv_;
  std::vector<ServerWait::Entry*> entries_;
};

std::string StopWhy(const WaitStop& s) { return s.why().empty() ? kStopWhy : s.why(); }

std::string WholeWhy(const WaitScope& s, int seconds) {
  return (s.what().empty() ? std::string("The work") : s.what()) + " did not end within " + Seconds(seconds) +
         "; the server gave no answer";
}

}  // namespace

void WaitStop::request() {
  requested_ = true;
  Watchdog::Get().poke();
}

WaitScope::WaitScope(int wholeSeconds, int statementSeconds, const WaitStop* stop, std::string what)
    : wholeSeconds_(wholeSeconds), statementSeconds_(statementSeconds), stop_(stop), what_(std::move(what)),
      outer_(tlScope) {
  if (wholeSeconds_ > 0) deadline_ = Clock::now() + std::chrono::seconds(wholeSeconds_);
  tlScope = this;
}

WaitScope::~WaitScope() { tlScope = outer_; }

void CheckWaitScope() {
  const Clock::time_point now = Clock::now();
  for (WaitScope* s = tlScope; s; s = s->outer_) {
    // A requested stop is reported before any deadline. A passed whole deadline is stored in
    // spentWhy_, so the scope stays spent.
    if (s->stop_ && s->stop_->requested()) throw EWaitCut(StopWhy(*s->stop_));
    if (s->spentWhy_.empty() && now >= s->deadline_) s->spentWhy_ = WholeWhy(*s, s->wholeSeconds_);
    if (!s->spentWhy_.empty()) throw EWaitCut(s->spentWhy_);
  }
}

ServerWait::ServerWait(std::function<void()> hard, std::function<void()> soft) {
  // With no scope, or with a wait already registered on this thread, entry_ stays null and end()
  // returns false.
  if (tlInWait || !tlScope) return;
  CheckWaitScope();
  auto e = std::make_unique<Entry>();
  e->deadline = Clock::time_point::max();
  const Clock::time_point now = Clock::now();
  for (WaitScope* s = tlScope; s; s = s->outer_) {
    if (s->stop_) e->stops.push_back(s->stop_);
    // Example: a whole bound ending in 10 s and a statement bound of 3 s give now plus 3 s, with
    // the statement message. On a tie, the earlier scope is kept.
    if (s->deadline_ < e->deadline) {
      e->deadline = s->deadline_;
      e->cause = s;
      e->deadlineWhy = WholeWhy(*s, s->wholeSeconds_);
    }
    if (s->statementSeconds_ > 0) {
      const Clock::time_point d = now + std::chrono::seconds(s->statementSeconds_);
      if (d < e->deadline) {
        e->deadline = d;
        e->cause = s;
        e->deadlineWhy = "The server gave no answer within " + Seconds(s->statementSeconds_) +
                         "; the statement was cancelled";
      }
    }
  }
  // Without a deadline or a stop there is nothing to watch, so the entry is not registered and
  // tlInWait stays false.
  if (e->deadline == Clock::time_point::max() && e->stops.empty()) return;
  e->hard = std::move(hard);
  e->soft = std::move(soft);
  entry_ = e.release();
  tlInWait = true;
  Watchdog::Get().add(entry_);
}

bool ServerWait::Bounded() { return tlScope && !tlInWait; }

ServerWait::~ServerWait() { end(); }

bool ServerWait::end() {
  if (!entry_) return !why_.empty();
  tlInWait = false;
  bool stopped = false;
  // Once removed, the watchdog no longer reaches the entry, so it can be deleted below.
  const bool fired = Watchdog::Get().remove(entry_, stopped);
  if (fired) {
    if (stopped) {
      for (const WaitStop* s : entry_->stops)
        if (s->requested()) why_ = StopWhy(*s);
      if (why_.empty()) why_ = kStopWhy;
    } else {
      why_ = entry_->deadlineWhy;
      // The scope whose bound cut, and those inside it, are spent.
      for (WaitScope* s = tlScope; s; s = s->outer_) {
        // A scope that is already spent keeps its first reason.
        if (s->spentWhy_.empty()) s->spentWhy_ = why_;
        if (s == entry_->cause) break;
      }
    }
  }
  delete entry_;
  entry_ = nullptr;
  return fired;
}

void ServerWait::raise() const { throw EWaitCut(why_.empty() ? std::string(kStopWhy) : why_); }

}  // namespace db
