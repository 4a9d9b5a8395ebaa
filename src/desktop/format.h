#pragma once
// How the desktop writes sizes, counts, shares and durations. Pure: any thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace ostrel::desktop {

// Powers of 1024 with one decimal: "1023 B", "1.5 KiB", up to "EiB".
std::string binaryBytes(uint64_t n);
// Powers of 1000 with one decimal: "999 B", "1.5 MB", up to "EB".
std::string decimalBytes(uint64_t n);
// Digits grouped by three with ",".
std::string count(uint64_t n);
// "1 file", "0 files", "1,500 files".
std::string plural(uint64_t n, std::string_view one, std::string_view many);
// 100 * part / whole; 0 for an empty whole.
double percent(double part, double whole);
// "12.3 %", with "<0.1 %" and ">99.9 %" for the shares that would round away.
std::string percentText(double x);
// "999 ms", "1.50 s", "62m 05s".
std::string duration(std::chrono::nanoseconds d);
// At most 48 characters: the first and the last 23 around "…".
std::string truncateMiddle(std::string_view s);
// At most most characters: the first and the last keep around "…".
std::string truncateMiddle(std::string_view s, size_t most, size_t keep);
// text when measure says it fits in max; else as many characters from each
// end as fit around "…", or "…" alone. A UTF-8 sequence is never cut.
std::string fitMiddleText(std::string_view text, const std::function<double(std::string_view)>& measure, double max);

// A name or path as every view, dialog and status line draws it: nothing is
// dropped and nothing reorders the text. A C0 control or DEL becomes its
// picture (U+2400 block: "\n" is "␊"); a C1 control, a line or paragraph
// separator and a bidirectional control (U+061C, U+200E/F, U+202A-E,
// U+2066-9) become U+FFFD, as an invalid UTF-8 byte does. One character in,
// one character out.
std::string displayedName(std::string_view s);

}  // namespace ostrel::desktop
