// Date-time as a double: days since 30 December 1899, fraction = time of day; ISO-8601 text.
#pragma once

#include <string>
#include <string_view>

namespace webdb {

double EncodeDateTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                      int millisecond = 0);
void DecodeDateTime(double value, int& year, int& month, int& day, int& hour, int& minute,
                    int& second, int& millisecond);
// "YYYY-MM-DD" when the time is midnight, else "YYYY-MM-DD HH:MM:SS" with ".mmm" when needed.
std::string DateTimeToText(double value);
// Accepts "YYYY-MM-DD", "YYYY-MM-DD HH:MM[:SS[.fff]]" and the same with "T"; false otherwise.
bool TextToDateTime(std::string_view text, double& value);
double Now();  // local wall-clock time

} // namespace webdb
