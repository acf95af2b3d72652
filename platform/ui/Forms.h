#pragma once
// The application object and the screen of a daemon: a terminate request that
// the host reads after each pass, and a cursor that is only remembered.
#include <atomic>

class TApplication {
public:
  // Asks the application to end: the host stops after the pass that is
  // running and exits with ExitStatus(). Nothing stops at once.
  void Terminate();
  bool Terminated() const { return terminated_.load(); }
  // The exit status the host uses once Terminated() is set (non-zero).
  int ExitStatus() const { return terminated_.load() ? 1 : 0; }
  // Clears the request (tests, and a host that starts anew).
  void Reset() { terminated_.store(false); }

private:
  std::atomic<bool> terminated_{false};
};

extern TApplication Application;

using TCursor = int;
constexpr TCursor crDefault = 0;
constexpr TCursor crHourGlass = -11;

struct TScreen {
  std::atomic<TCursor> Cursor{crDefault};
};

extern TScreen Screen;
