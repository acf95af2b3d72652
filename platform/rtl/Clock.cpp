/*
 * Supplies the local wall clock and a millisecond monotonic tick, each of which returns a test
 * override instead while one is set. One mutex guards both overrides and is held only to read or
 * set them, never across the system calls. Sleep always waits in real time.
 */
#include "Clock.h"

#include <cerrno>
#include <ctime>
#include <mutex>

#include "DateUtils.h"

namespace {
std::mutex gClockMutex;
std::optional<TDateTime> gNowOverride;
std::optional<uint64_t> gTickOverride;
}  // namespace

TDateTime ClockNow() {
  {
    std::lock_guard<std::mutex> lock(gClockMutex);
    if (gNowOverride) return *gNowOverride;
  }
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return UnixToLocalDateTime(ts.tv_sec, ts.tv_nsec);
}

TDateTime UnixToLocalDateTime(std::int64_t secs, long nsecs) {
  const time_t t = static_cast<time_t>(secs);
  tm local{};
  // Returns 0 when the moment cannot be turned into local fields or its date falls outside years 1
  // to 9999.
  if (!localtime_r(&t, &local)) return 0;
  TDateTime d = 0;
  if (!TryEncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, d)) return 0;
  int sec = local.tm_sec > 59 ? 59 : local.tm_sec;  // leap second
  return d + EncodeTime(local.tm_hour, local.tm_min, sec, static_cast<int>(nsecs / 1000000));
}

void SetClockOverride(std::optional<TDateTime> now) {
  std::lock_guard<std::mutex> lock(gClockMutex);
  gNowOverride = now;
}

uint64_t GetTickCount64() {
  {
    std::lock_guard<std::mutex> lock(gClockMutex);
    if (gTickOverride) return *gTickOverride;
  }
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec / 1000000);
}

void SetTickOverride(std::optional<uint64_t> ticks) {
  std::lock_guard<std::mutex> lock(gClockMutex);
  gTickOverride = ticks;
}

void Sleep(unsigned ms) {
  timespec req{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  // nanosleep writes the time still left back into req, so an interrupted sleep resumes with only
  // the remainder.
  while (nanosleep(&req, &req) != 0 && errno == EINTR) {
  }
}
