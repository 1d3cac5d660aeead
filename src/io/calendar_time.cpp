#include "io/calendar_time.h"

#include <regex>

namespace surgecast::io {

std::string calendar_time_problem(const std::string& t) {
  std::smatch m;
  if (!std::regex_match(t, m, std::regex("([0-9]{4})-([0-9]{2})-([0-9]{2})[T ]([0-9]{2}):([0-9]{2})(:([0-9]{2}))?Z?")))
    return "not of the form YYYY-MM-DDTHH:MM[:SS]";
  const int year = std::stoi(m[1]), month = std::stoi(m[2]), day = std::stoi(m[3]), hour = std::stoi(m[4]),
            minute = std::stoi(m[5]), second = m[7].matched ? std::stoi(m[7]) : 0;
  if (month < 1 || month > 12) return "month " + m[2].str() + " is not 1 to 12";
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const int days = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
  if (day < 1 || day > days)
    return "day " + m[3].str() + " is not 1 to " + std::to_string(days) + " (month " + m[2].str() + " of " +
           m[1].str() + ")";
  if (hour > 23) return "hour " + m[4].str() + " is not 0 to 23";
  if (minute > 59) return "minute " + m[5].str() + " is not 0 to 59";
  if (second > 59) return "second " + m[7].str() + " is not 0 to 59";
  return "";
}

std::string calendar_time_for_units(const std::string& t) {
  return !t.empty() && t.back() == 'Z' ? t.substr(0, t.size() - 1) : t;
}

}  // namespace surgecast::io
