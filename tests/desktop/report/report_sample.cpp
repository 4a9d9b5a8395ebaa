// Writes the report of the hostile sample scan, as shown and with every name
// hidden, for the page check (valid HTML, drawn by a browser offline).
#include <cstdio>
#include <fstream>
#include <string>

#include "desktop/report.h"
#include "../report_sample.h"

int main(int argc, char** argv) {
  using namespace ostrel::desktop;
  if (argc != 2) {
    std::fprintf(stderr, "usage: report_sample DIR\n");
    return 2;
  }
  const ostrel::index::Snapshot s = testsupport::hostileSnapshot();
  for (bool hidden : {false, true}) {
    const std::string path = std::string(argv[1]) + (hidden ? "/hidden.html" : "/shown.html");
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    auto st = writeReport(ostrel::base::Cancel{}, [&](std::string_view b) -> ostrel::base::Status {
      f.write(b.data(), std::streamsize(b.size()));
      return {};
    }, s, testsupport::hostileReportOptions(s, hidden, hidden));
    f.close();
    if (!st || !f) {
      std::fprintf(stderr, "report_sample: cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
