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

constexpr int64_t kUnixEpochDays = 25569;  // 1970-01-01 counted from 1899-12-30
constexpr double kMsPerDay = 86400000.0;

// Days from 1970-01-01 of a proleptic Gregorian date (and back).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int& y, int& m, int& d) {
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

double EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int ms) {
  const double days = static_cast<double>(DaysFromCivil(year, static_cast<unsigned>(month),
                                                        static_cast<unsigned>(day)) +
                                          kUnixEpochDays);
  const double frac = (((hour * 60.0 + minute) * 60.0 + second) * 1000.0 + ms) / kMsPerDay;
  return days >= 0 ? days + frac : days - frac;
}

void DecodeDateTime(double value, int& year, int& month, int& day, int& hour, int& minute,
                    int& second, int& ms) {
  // 0000-01-01 up to 9999-12-31, the years the text form holds; NaN fails here too. Beyond
  // this the day count would overflow the integer arithmetic below.
  if (!(value > -693960.0 && value < 2958466.0))
    throw EConvertError(FormatDouble(value) + " is not a valid date and time");
  double whole = std::trunc(value);
  int64_t msec = std::llround(std::fabs(value - whole) * kMsPerDay);
  if (msec >= static_cast<int64_t>(kMsPerDay)) {  // rounding reached the next day
    msec -= static_cast<int64_t>(kMsPerDay);
    whole += value >= 0 ? 1 : -1;
  }
  CivilFromDays(static_cast<int64_t>(whole) - kUnixEpochDays, year, month, day);
  hour = static_cast<int>(msec / 3600000);
  minute = static_cast<int>(msec / 60000 % 60);
  second = static_cast<int>(msec / 1000 % 60);
  ms = static_cast<int>(msec % 1000);
}

std::string DateTimeToText(double value) {
  int y, mo, d, h, mi, s, ms;
  DecodeDateTime(value, y, mo, d, h, mi, s, ms);
  char buf[40];
  if (h == 0 && mi == 0 && s == 0 && ms == 0)
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, mo, d);
  else if (ms == 0)
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", y, mo, d, h, mi, s);
  else
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", y, mo, d, h, mi, s, ms);
  return buf;
}

bool TextToDateTime(std::string_view t, double& value) {
  int y, mo, d, h = 0, mi = 0, s = 0, ms = 0;
  if (!Digits(t, 0, 4, y) || t.size() < 10 || t[4] != '-' || !Digits(t, 5, 2, mo) || t[7] != '-' ||
      !Digits(t, 8, 2, d))
    return false;
  size_t p = 10;
  if (p < t.size()) {
    if ((t[p] != ' ' && t[p] != 'T') || !Digits(t, p + 1, 2, h) || p + 3 >= t.size() ||
        t[p + 3] != ':' || !Digits(t, p + 4, 2, mi))
      return false;
    p += 6;
    if (p < t.size()) {
      if (t[p] != ':' || !Digits(t, p + 1, 2, s)) return false;
      p += 3;
      if (p < t.size()) {
        if (t[p] != '.' && t[p] != ',') return false;
        size_t q = p + 1;
        int scale = 100;
        if (q >= t.size()) return false;
        for (; q < t.size() && t[q] >= '0' && t[q] <= '9'; ++q) {
          ms += (t[q] - '0') * scale;
          scale /= 10;
        }
        if (q != t.size()) return false;
      }
    }
  }
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 59) return false;
  int cy, cm, cd;  // reject 2023-02-30 and the like
  CivilFromDays(DaysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)), cy, cm, cd);
  if (cy != y || cm != mo || cd != d) return false;
  value = EncodeDateTime(y, mo, d, h, mi, s, ms);
  return true;
}

double Now() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t secs = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&secs, &local);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  return EncodeDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                        local.tm_min, local.tm_sec, static_cast<int>(ms));
}

} // namespace webdb
