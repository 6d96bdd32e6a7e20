// Date-time as a double: days since 30 December 1899, fraction = time of day; ISO-8601 text.
#pragma once

#include <string>
#include <string_view>

namespace webdb {

double EncodeDateTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                      int millisecond = 0);
void DecodeDateTime(double value, int& year, int& month, int& day, int& hour, int& minute,
                    int& second, int& millisecond);
// Microsecond forms. A double holds a time stamp to better than half a microsecond for
// dates from 1720 to 2079 (fewer than 65536 days from 1899-12-30); there the decoder
// rounds to the microsecond, which gives back exactly the microsecond the value was encoded
// from. Elsewhere it rounds to the millisecond, the precision a double has there.
double EncodeDateTimeUs(int year, int month, int day, int hour, int minute, int second, int microsecond);
void DecodeDateTimeUs(double value, int& year, int& month, int& day, int& hour, int& minute, int& second,
                      int& microsecond);
// True when a date-time near `value` resolves microseconds (fewer than 65536 days from
// 1899-12-30); elsewhere it resolves milliseconds.
bool HoldsMicroseconds(double value);
// "YYYY-MM-DD" when the time is midnight, else "YYYY-MM-DD HH:MM:SS" with ".mmm" or
// ".ffffff" when needed.
std::string DateTimeToText(double value);
// The time of day of `value` as "HH:MM:SS" with ".mmm" or ".ffffff" when needed.
std::string TimeToText(double value);
// Accepts "YYYY-MM-DD", "YYYY-MM-DD HH:MM[:SS[.ffffff]]" and the same with "T"; false for
// anything else, and for a fraction the double cannot hold exactly (finer than a
// microsecond, or microseconds outside 1720 to 2079).
bool TextToDateTime(std::string_view text, double& value);
// Accepts "HH:MM[:SS[.ffffff]]" (hours 0 to 23) as a fraction of a day; false otherwise.
bool TextToTime(std::string_view text, double& value);
double Now();  // local wall-clock time

} // namespace webdb
