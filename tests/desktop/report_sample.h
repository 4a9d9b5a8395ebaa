#pragma once
// A scan whose names try to break out of an HTML page, and the report options
// the report tests and the page check share.

#include <chrono>
#include <string>
#include <vector>

#include "desktop/report.h"
#include "index/snapshot.h"

namespace ostrel::desktop::testsupport {

inline constexpr const char* reportUser = "mallory";
inline constexpr const char* reportRoot = "/home/mallory/work";

// Every name below the root that must not survive hiding, without its extension.
inline const std::vector<std::string>& hostileStems() {
  static const std::vector<std::string> stems = {
      "<script>alert(1)</script>", "Tom & Jerry \"quoted\" 'single'", "bad\xff\xfe" "bytes", "mallory-taxes",
      "ctl\x01" "char", "</td></tr></table>x", "plain-folder", "deep"};
  return stems;
}

inline index::Snapshot hostileSnapshot() {
  using namespace std::chrono;
  index::Snapshot s = index::New(reportRoot);
  s.Engine = "Directory scan";
  s.Errors = 3;
  const int64_t now = 1'780'000'000;
  const int64_t day = 86400;
  const auto& n = hostileStems();
  auto dir = [&](index::ID parent, const std::string& name) {
    return *s.Add(parent, name, 0, 0, now, index::FlagDir);
  };
  auto file = [&](index::ID parent, const std::string& name, uint64_t size, int64_t age) {
    (void)*s.Add(parent, name, size, size + 4096, now - age * day, 0);
  };
  const index::ID a = dir(0, n[0]);
  const index::ID b = dir(0, n[1]);
  const index::ID c = dir(a, n[6]);
  const index::ID d = dir(c, n[7]);
  file(a, n[2] + ".log", 300'000'000, 800);
  file(b, n[3] + ".pdf", 2'000'000, 5);
  file(b, n[3] + ".pdf.bak", 2'000'000, 40);  // a likely duplicate by size only: another name
  file(c, n[4] + ".jpg", 150'000'000, 2000);
  file(d, n[5] + ".zip", 120'000'000, 100);
  file(d, n[0] + ".tmp", 5'000'000, 1);
  file(dir(0, n[5]), n[1] + ".txt", 1234, 10);  // a share below 0.1 %
  s.Finalize();
  s.Started = system_clock::time_point(seconds(now));
  return s;
}

inline reportOptions hostileReportOptions(const index::Snapshot& s, bool users, bool names) {
  reportOptions o;
  o.scope = 0;
  o.size = [](uint64_t b) { return std::to_string(b) + " B"; };
  o.date = [](std::chrono::system_clock::time_point) { return std::string("2026-05-28 10:00 <local>"); };
  o.privacy = newReportPrivacy(s.Root, users, names, {reportUser, "ab"});
  o.now = std::chrono::system_clock::time_point(std::chrono::seconds(1'780'000'000));
  o.version = "1.0-test";
  return o;
}

}  // namespace ostrel::desktop::testsupport
