#pragma once
// Calendar times of the case builder: seconds since 1970-01-01 00:00 UTC on
// the proleptic Gregorian calendar, with no leap seconds (what best tracks,
// tide tables and gauges use).
#include <cstdint>
#include <string>
#include <string_view>

namespace surgecast::casebuild {

using Seconds = std::int64_t;

// Days since 1970-01-01 of a civil date.
Seconds days_from_civil(int y, int m, int d);
// Seconds since the epoch; false when the fields are out of range.
bool utc_seconds(int y, int mo, int d, int h, int mi, int s, Seconds& out);
// "YYYY-MM-DDTHH:MM[:SS]" or with a blank for the T, an optional trailing Z;
// false when it is not such a time.
bool parse_utc(std::string_view text, Seconds& out);
// "YYYY-MM-DDTHH:MMZ".
std::string format_utc(Seconds t);
int year_of(Seconds t);

}  // namespace surgecast::casebuild
