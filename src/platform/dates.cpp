/*
 * Turns a moment into local date and time text, keeping results in a table of 1024 slots.
 * FormatDateTime checks the slot under the mutex, formats with the lock released on a miss, then
 * locks again to store the text. The same mutex guards the formatter that tests can substitute.
 */
#include "platform/dates.h"

#include <QDate>
#include <QLocale>
#include <QTime>

#include <array>
#include <ctime>
#include <functional>
#include <mutex>

#include <fmt/format.h>

#include "platform/testing.h"

namespace ostrel::platform {

namespace {

struct Slot {
  long long minute = 0;
  std::string text;
};

std::mutex cacheMu;
std::array<Slot, 1024> dateTimeCache;  // a minute's slot is its low 10 bits
std::function<std::string(long long)> formatterOverride;

// Rounds down where plain division rounds toward zero: -1 over 60 gives -1, not 0, so the second
// before 1970 stays out of minute 0.
long long floorDiv(long long a, long long b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

std::string formatDateTime(long long unixSeconds) {
  std::time_t t = static_cast<std::time_t>(unixSeconds);
  std::tm tm{};
  if (::localtime_r(&t, &tm) == nullptr) return {};
  const std::string fixed = fmt::format("{:04}-{:02}-{:02} {:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1,
                                        tm.tm_mday, tm.tm_hour, tm.tm_min);
  const QLocale locale = QLocale::system();
  if (locale.language() == QLocale::C) return fixed;
  const QDate date(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  const QTime time(tm.tm_hour, tm.tm_min);
  const QString d = locale.toString(date, QLocale::ShortFormat);
  const QString h = locale.toString(time, QLocale::ShortFormat);
  if (d.isEmpty() || h.isEmpty()) return fixed;
  return (d + QLatin1Char(' ') + h).toStdString();
}

}  // namespace

void testing::overrideDateFormatter(std::function<std::string(long long)> format) {
  std::lock_guard lock(cacheMu);
  formatterOverride = std::move(format);
  dateTimeCache.fill(Slot{});
}

std::string FormatDateTime(std::chrono::system_clock::time_point moment) {
  const long long seconds = floorDiv(
      std::chrono::duration_cast<std::chrono::microseconds>(moment.time_since_epoch()).count(), 1'000'000);
  const long long minute = floorDiv(seconds, 60);
  // Minutes 1024 apart share a slot: 5 and 1029 both map to 5, and the stored minute tells them
  // apart.
  Slot& slot = dateTimeCache[static_cast<size_t>(minute & 1023)];
  std::function<std::string(long long)> format;
  {
    std::lock_guard lock(cacheMu);
    // An unused slot also holds minute 0, so the empty text is what marks it as unfilled.
    if (slot.minute == minute && !slot.text.empty()) return slot.text;
    format = formatterOverride;
  }
  std::string text = format ? format(seconds) : formatDateTime(seconds);
  std::lock_guard lock(cacheMu);
  slot.minute = minute;
  slot.text = text;
  return text;
}

}  // namespace ostrel::platform
