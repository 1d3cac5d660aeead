#pragma once
// Calendar times given to a run (the start of its NetCDF time axis, on the
// command line or in a placement file): UTC, on the Gregorian calendar.
#include <string>

namespace surgecast::io {

// Why `t` is no calendar time YYYY-MM-DD[T ]HH:MM[:SS][Z], or "": the form,
// and then every field within its range (the day within its month, leap
// years by the Gregorian rule).
std::string calendar_time_problem(const std::string& t);

// The time as a NetCDF time axis's units take it: without the zone letter
// (UTC is their default).
std::string calendar_time_for_units(const std::string& t);

}  // namespace surgecast::io
