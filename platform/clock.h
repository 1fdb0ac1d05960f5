// The wall clock, for the lines that date an unattended run: the DOS clock
// knows no offset from UTC, and a log read across a change of summer time
// or from another zone needs it.
#pragma once

#include <cstddef>

namespace platform::clock {

// "2026-05-03T04:15:00+02:00": the local date and time now, ISO 8601 with
// the offset from UTC, and a terminating zero.
constexpr size_t kTimeTextSize = 26;
void LocalTimeText(char (&text)[kTimeTextSize]);

}  // namespace platform::clock
