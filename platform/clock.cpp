/*
 * Adds the back end's UTC offset to its UTC seconds and splits the sum into days and seconds
 * within the day. CivilDate turns the days into a date. The same offset ends the text, and nothing
 * is kept between calls.
 */
#include "platform/clock.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/backend.h"

namespace platform::clock {
namespace {

// The civil date of a day counted from 1970-01-01, in the proleptic
// Gregorian calendar.
void CivilDate(int64_t days, int64_t& year, unsigned& month, unsigned& day) {
  // Days now count from 1 March of year 0, so a leap day falls last in its year.
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const unsigned dayOfEra = static_cast<unsigned>(days - era * 146097);
  const unsigned yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const unsigned dayOfYear =
      dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  // Months count from March: day 306 gives 10, hence 1 January of the next calendar year.
  const unsigned shifted = (5 * dayOfYear + 2) / 153;
  day = dayOfYear - (153 * shifted + 2) / 5 + 1;
  month = shifted < 10 ? shifted + 3 : shifted - 9;
  year = static_cast<int64_t>(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0);
}

}  // namespace

void LocalTimeText(char (&text)[kTimeTextSize]) {
  int64_t seconds = 0;
  int32_t offset = 0;
  backend::WallClock(seconds, offset);
  const int64_t local = seconds + offset;
  // Rounds down before 1970 too: -1 gives day -1 and 86399 seconds, 23:59:59.
  const int64_t days = (local >= 0 ? local : local - 86399) / 86400;
  const int64_t inDay = local - days * 86400;
  int64_t year = 0;
  unsigned month = 0, day = 0;
  CivilDate(days, year, month, day);
  const int32_t away = offset < 0 ? -offset : offset;
  char whole[64];
  std::snprintf(whole, sizeof whole, "%04d-%02u-%02uT%02d:%02d:%02d%c%02d:%02d",
                static_cast<int>(year % 10000), month, day,
                static_cast<int>(inDay / 3600),
                static_cast<int>(inDay / 60 % 60), static_cast<int>(inDay % 60),
                offset < 0 ? '-' : '+', static_cast<int>(away / 3600),
                static_cast<int>(away / 60 % 60));
  std::memcpy(text, whole, kTimeTextSize - 1);
  text[kTimeTextSize - 1] = '\0';
}

}  // namespace platform::clock
