// Date-time doubles (days since 1899-12-30) and their ISO-8601 text form.
#include "webdb/platform/datetime.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "webdb/platform/exceptions.h"
#include "webdb/platform/variant.h"

namespace webdb {

namespace {

// Day 0 is 1899-12-30, and 1970-01-01 is day 25569.
constexpr int64_t kUnixEpochDays = 25569;  // 1970-01-01 counted from 1899-12-30
constexpr double kMsPerDay = 86400000.0;
constexpr double kUsPerDay = 86400000000.0;
// Below this many days from 1899-12-30 a double's step is under a microsecond (2^-37 days).
constexpr double kMicrosecondDays = 65536.0;

// Days from 1970-01-01 of a proleptic Gregorian date (and back).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // The year is treated as starting in March, so the leap day falls at the end. Days are then
  // counted in 400-year eras of 146097 days. For example, 1970-01-01 gives y = 1969, era 4, yoe
  // 369, doy 306, doe 135080, and 4 × 146097 + 135080 − 719468 = 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int& y, int& m, int& d) {
  // The exact inverse of DaysFromCivil; 0 returns 1970-01-01. The era division rounds toward
  // negative infinity for dates before 0000-03-01.
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(static_cast<int64_t>(yoe) + era * 400 + (m <= 2));
}

// Reads exactly n ASCII digits at pos. It fails if the text is too short or any character is not a
// digit; for example, "07" gives 7.
bool Digits(std::string_view s, size_t pos, size_t n, int& out) {
  if (pos + n > s.size()) return false;
  out = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

} // namespace

double EncodeDateTimeUs(int year, int month, int day, int hour, int minute, int second, int us) {
  // The whole-day count is measured from 1899-12-30.
  const double days = static_cast<double>(DaysFromCivil(year, static_cast<unsigned>(month),
                                                        static_cast<unsigned>(day)) +
                                          kUnixEpochDays);
  const double frac = (((hour * 60.0 + minute) * 60.0 + second) * 1e6 + us) / kUsPerDay;
  // Before day 0 the time is subtracted, so its magnitude still grows with the hour. For example,
  // day -1 at 06:00 is -1.25, which DecodeDateTimeUs undoes with trunc and fabs.
  return days >= 0 ? days + frac : days - frac;
}

double EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int ms) {
  return EncodeDateTimeUs(year, month, day, hour, minute, second, ms * 1000);
}

// Within 65536 days of day 0 a value can keep microseconds; further out only milliseconds are
// kept.
bool HoldsMicroseconds(double value) { return std::fabs(value) < kMicrosecondDays; }

void DecodeDateTimeUs(double value, int& year, int& month, int& day, int& hour, int& minute, int& second,
                      int& us) {
  // 0000-01-01 up to 9999-12-31, the years the text form holds; NaN fails here too. Beyond
  // this the day count would overflow the integer arithmetic below.
  if (!(value > -693960.0 && value < 2958466.0))
    throw EConvertError(FormatDouble(value) + " is not a valid date and time");
  // trunc and fabs split the value into a signed day and an unsigned time of day. For example,
  // 45000.5 gives day 45000 and usec 43200000000, which is 12:00:00.
  double whole = std::trunc(value);
  const double frac = std::fabs(value - whole);
  int64_t usec = HoldsMicroseconds(value) ? std::llround(frac * kUsPerDay)
                                          : std::llround(frac * kMsPerDay) * 1000;
  // For example, a fraction of 0.9999999999 rounds up to a full day, so the time resets to
  // 00:00:00 and the day moves one step away from day 0.
  if (usec >= static_cast<int64_t>(kUsPerDay)) {  // rounding reached the next day
    usec -= static_cast<int64_t>(kUsPerDay);
    whole += value >= 0 ? 1 : -1;
  }
  CivilFromDays(static_cast<int64_t>(whole) - kUnixEpochDays, year, month, day);
  const int64_t secs = usec / 1000000;
  hour = static_cast<int>(secs / 3600);
  minute = static_cast<int>(secs / 60 % 60);
  second = static_cast<int>(secs % 60);
  us = static_cast<int>(usec % 1000000);
}

void DecodeDateTime(double value, int& year, int& month, int& day, int& hour, int& minute,
                    int& second, int& ms) {
  int us = 0;
  DecodeDateTimeUs(value, year, month, day, hour, minute, second, us);
  // Microseconds are truncated, not rounded, so 1999 us gives 1 ms.
  ms = us / 1000;
}

namespace {

// ".mmm" or ".ffffff" for a fraction of a second in microseconds, "" for none.
std::string FractionText(int us) {
  // Whole milliseconds print three digits and finer fractions six. For example, 250000 us gives
  // ".250" and 1500 us gives ".001500".
  char buf[16];
  if (us == 0) return {};
  if (us % 1000 == 0) std::snprintf(buf, sizeof buf, ".%03d", us / 1000);
  else std::snprintf(buf, sizeof buf, ".%06d", us);
  return buf;
}

// Reads "HH:MM[:SS[.ffffff]]" at `p` to the end of `t`; false when it is not that or a
// fraction finer than a microsecond.
bool ParseTimeOfDay(std::string_view t, size_t p, int& h, int& mi, int& s, int& us) {
  h = mi = s = us = 0;
  // Hours and minutes are required; seconds and the fraction are optional. A "." or "," before the
  // fraction is accepted.
  if (!Digits(t, p, 2, h) || p + 2 >= t.size() || t[p + 2] != ':' || !Digits(t, p + 3, 2, mi)) return false;
  p += 5;
  if (p < t.size()) {
    if (t[p] != ':' || !Digits(t, p + 1, 2, s)) return false;
    p += 3;
    if (p < t.size()) {
      if (t[p] != '.' && t[p] != ',') return false;
      size_t q = p + 1;
      if (q >= t.size()) return false;
      // The first fraction digit is worth 100000 us, each next digit a tenth of that. Digits after
      // the sixth must be zero, so "12:00:00.1234560" parses but "12:00:00.1234567" fails.
      int scale = 100000;
      for (; q < t.size() && t[q] >= '0' && t[q] <= '9'; ++q) {
        if (scale == 0) {
          if (t[q] != '0') return false;  // finer than a microsecond: cannot be held
          continue;
        }
        us += (t[q] - '0') * scale;
        scale /= 10;
      }
      if (q != t.size()) return false;
    }
  }
  // Out-of-range parts fail, such as hour 24 or second 60.
  return h <= 23 && mi <= 59 && s <= 59;
}

} // namespace

std::string DateTimeToText(double value) {
  int y, mo, d, h, mi, s, us;
  DecodeDateTimeUs(value, y, mo, d, h, mi, s, us);
  char buf[40];
  // Midnight prints the date alone, such as "2023-05-01".
  if (h == 0 && mi == 0 && s == 0 && us == 0) {
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, mo, d);
    return buf;
  }
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", y, mo, d, h, mi, s);
  return buf + FractionText(us);
}

std::string TimeToText(double value) {
  int y, mo, d, h, mi, s, us;
  DecodeDateTimeUs(value, y, mo, d, h, mi, s, us);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", h, mi, s);
  return buf + FractionText(us);
}

// Accepts "YYYY-MM-DD", optionally followed by a space or "T" and a time of day. value is written
// only on success.
bool TextToDateTime(std::string_view t, double& value) {
  int y, mo, d, h = 0, mi = 0, s = 0, us = 0;
  if (!Digits(t, 0, 4, y) || t.size() < 10 || t[4] != '-' || !Digits(t, 5, 2, mo) || t[7] != '-' ||
      !Digits(t, 8, 2, d))
    return false;
  if (t.size() > 10 && ((t[10] != ' ' && t[10] != 'T') || !ParseTimeOfDay(t, 11, h, mi, s, us))) return false;
  if (mo < 1 || mo > 12 || d < 1 || d > 31) return false;
  int cy, cm, cd;  // reject 2023-02-30 and the like
  // Converting to days and back normalizes impossible dates, so a mismatch exposes them.
  CivilFromDays(DaysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)), cy, cm, cd);
  if (cy != y || cm != mo || cd != d) return false;
  const double v = EncodeDateTimeUs(y, mo, d, h, mi, s, us);
  // Microsecond precision is refused for dates more than 65536 days from day 0, where the double
  // cannot hold it.
  if (us % 1000 != 0 && !HoldsMicroseconds(v)) return false;
  value = v;
  return true;
}

bool TextToTime(std::string_view t, double& value) {
  int h, mi, s, us;
  if (!ParseTimeOfDay(t, 0, h, mi, s, us)) return false;
  // The time is encoded on day 0, so the result is the fraction alone; "06:00" gives 0.25.
  value = EncodeDateTimeUs(1899, 12, 30, h, mi, s, us);
  return true;
}

double Now() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t secs = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&secs, &local);
  // Milliseconds come from the same clock reading as the local seconds, so the two parts agree.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  return EncodeDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                        local.tm_min, local.tm_sec, static_cast<int>(ms));
}

} // namespace webdb
