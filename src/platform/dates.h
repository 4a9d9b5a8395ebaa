#pragma once
// Dates for people, in the user's locale.

#include <chrono>
#include <string>

namespace ostrel::platform {

// The short date, a space and the time without seconds, in the local time zone
// and the user's locale (LC_ALL, LC_TIME, LANG). Without a locale of the user's
// (C or POSIX) or when the locale gives nothing: "YYYY-MM-DD HH:MM". Each
// minute is formatted once while it stays in its cache slot.
std::string FormatDateTime(std::chrono::system_clock::time_point moment);

}  // namespace ostrel::platform
