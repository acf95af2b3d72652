#pragma once
// The wall clock and the monotonic tick, both of which tests can fix.
#include <cstdint>
#include <optional>

#include "DateTimeTypes.h"

// Local wall time now, or the override while one is set.
TDateTime ClockNow();
// Fix the wall clock (std::nullopt returns to the real one).
void SetClockOverride(std::optional<TDateTime> now);
// Milliseconds from a fixed point (CLOCK_MONOTONIC), or the override while set.
uint64_t GetTickCount64();
void SetTickOverride(std::optional<uint64_t> ticks);
// A moment given in seconds and nanoseconds since 1970 (UTC), as local wall time.
TDateTime UnixToLocalDateTime(std::int64_t secs, long nsecs);
// Sleep for ms milliseconds (real time, never the override).
void Sleep(unsigned ms);
