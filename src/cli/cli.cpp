/*
 * Runs the program from its command line. entry handles the reveal helper call itself and passes
 * the rest to run, which parses the options and then prints the help, calls headless or opens the
 * desktop. headless scans first, then writes CSV, snapshot and JSON summary in that order, under
 * one cancellation that InterruptCancel fires on a stop signal. Messages go to stderr through err,
 * which leaves stdout to the requested help and the JSON. run and headless return 0 for success, 1
 * for a failure or interruption, 2 for wrong usage and 3 for a finished scan with unreadable
 * items.
 */
#include "cli/cli.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "base/atomicfile.h"
#include "base/cancel.h"
#include "base/json.h"
#include "base/os.h"
#include "cli/options.h"
#include "desktop/help.h"
#include "desktop/run.h"
#include "index/export.h"
#include "index/snapshotfile.h"
#include "platform/elevation.h"
#include "platform/reveal.h"
#include "scan/os.h"
#include "scan/scan.h"

namespace ostrel::cli {

namespace {

void err(std::string_view line) {
  std::string s(line);
  s.push_back('\n');
  fwrite(s.data(), 1, s.size(), stderr);
  fflush(stderr);
}

base::Status out(std::string_view text) {
  // Cleared so that an old value is not reported; EIO stands in when the failing call sets none.
  errno = 0;
  const bool wrote = fwrite(text.data(), 1, text.size(), stdout) == text.size();
  // The flush runs even after a short write, and is needed because buffered text may fail only
  // here, as on a full disk.
  if (fflush(stdout) == 0 && wrote) return {};
  const int e = errno != 0 ? errno : EIO;
  clearerr(stdout);
  return std::unexpected(base::Error::os(e));
}

// Turns the stop signals (interrupt, termination, hang-up) into a
// cancellation while it lives, taken by one watcher thread. A second one ends
// the program at once, for a write that waits on a reader that never comes.
class InterruptCancel {
 public:
  InterruptCancel() {
    watcher_ = std::jthread([this](std::stop_token stop) {
      bool fired = false;
      while (!stop.stop_requested()) {
        // A result of 0 means no signal came and lets the loop look at the stop token again;
        // without that the destructor's join could hang.
        const int sig = signals_.wait(50);
        if (sig == 0) continue;
        if (fired) endNow(sig);
        fired = true;
        source_.cancel(base::Error("interrupted"));
      }
    });
  }
  ~InterruptCancel() {
    watcher_.request_stop();
    watcher_.join();
  }
  InterruptCancel(const InterruptCancel&) = delete;
  InterruptCancel& operator=(const InterruptCancel&) = delete;
  base::Cancel handle() const { return source_.handle(); }

 private:
  // Dies of the signal, so the shell sees what ended the program.
  [[noreturn]] static void endNow(int sig) {
    // Death by a signal runs no destructors, so the temporary files have to be removed first.
    base::AtomicFile::RemoveNamedTemporaries();
    base::os::endBySignal(sig);
  }

  // Held before the watcher starts, so every thread started meanwhile leaves
  // them to it; released after it stopped.
  base::os::StopSignals signals_;
  base::CancelSource source_;
  // Started in the constructor body, once signals_ and source_ exist, and joined before they are
  // destroyed, because its thread uses both.
  std::jthread watcher_;
};

// An output's failure, naming the output when only the system's word for
// it would say what went wrong.
std::string failureText(const base::Error& e, std::string_view output) {
  if (e.code() == EPIPE) return fmt::format("write error on {}: {}", output, e.message());
  return e.message();
}

void appendKey(std::string& s, std::string_view key) {
  s += "  ";
  base::appendJSONString(s, key);
  s += ": ";
}

}  // namespace

// Puts a comma wherever the count of digits left is a multiple of three: 1234567 gets them with 6
// and 3 left, giving 1,234,567.
std::string fmtCount(uint32_t n) {
  std::string digits = fmt::format("{}", n);
  std::string outText;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) outText.push_back(',');
    outText.push_back(digits[i]);
  }
  return outText;
}

std::string durationText(std::chrono::nanoseconds d) {
  int64_t ns = d.count();
  const bool negative = ns < 0;
  // Adding 1 before negating keeps the smallest int64_t, which has no positive counterpart, from
  // overflowing.
  uint64_t mag = negative ? uint64_t(-(ns + 1)) + 1 : uint64_t(ns);
  uint64_t ms = (mag + 500'000) / 1'000'000;  // nearest millisecond, halves away from zero
  std::string sign = negative ? "-" : "";
  // Tested before the sign is used, so -400 microseconds gives 0s and not -0s.
  if (ms == 0) return "0s";
  if (ms < 1000) return fmt::format("{}{}ms", sign, ms);
  // 3,723,045 ms splits into 1 h, 2 min, 3 s and 45 ms; the fraction is padded to 045 and loses
  // just its trailing zeros, giving 1h2m3.045s.
  uint64_t h = ms / 3'600'000, m = ms / 60'000 % 60, sWhole = ms / 1000 % 60, frac = ms % 1000;
  std::string secs = fmt::format("{}", sWhole);
  if (frac != 0) {
    std::string f = fmt::format("{:03}", frac);
    while (f.back() == '0') f.pop_back();
    secs += "." + f;
  }
  if (h > 0) return fmt::format("{}{}h{}m{}s", sign, h, m, secs);
  if (m > 0) return fmt::format("{}{}m{}s", sign, m, secs);
  return fmt::format("{}{}s", sign, secs);
}

// Needs at least one node, as the totals are read from Nodes[0]. The keys are written in
// alphabetical order, and empty lists become null, not [].
std::string jsonSummary(const index::Snapshot& s) {
  const index::Node& root = s.Nodes[0];
  std::string j = "{\n";
  auto num = [&](std::string_view key, auto v, bool last = false) {
    appendKey(j, key);
    j += fmt::format("{}", v);
    j += last ? "\n" : ",\n";
  };
  // Ends with a comma in each case, so a text value cannot be the last key; skipped_links closes
  // the list through num with last set.
  auto text = [&](std::string_view key, std::string_view v) {
    appendKey(j, key);
    base::appendJSONString(j, v);
    j += ",\n";
  };
  num("allocated_bytes", root.Allocated);
  appendKey(j, "cancelled");
  j += s.Cancelled ? "true,\n" : "false,\n";
  num("elapsed_ms", std::chrono::duration_cast<std::chrono::milliseconds>(s.Elapsed).count());
  text("engine", s.Engine);
  num("errors", s.Errors);
  num("excluded", s.Excluded);
  appendKey(j, "exclusions");
  if (s.Exclusions.empty()) {
    j += "null,\n";
  } else {
    j += "[\n";
    for (size_t i = 0; i < s.Exclusions.size(); ++i) {
      j += "    ";
      base::appendJSONString(j, s.Exclusions[i]);
      j += i + 1 < s.Exclusions.size() ? ",\n" : "\n";
    }
    j += "  ],\n";
  }
  text("fallback", s.Fallback);
  num("files", root.Files);
  num("folders", root.Dirs);
  num("hard_link_aliases", s.HardLinks);
  appendKey(j, "issues");
  if (s.Issues.empty()) {
    j += "null,\n";
  } else {
    j += "[\n";
    for (size_t i = 0; i < s.Issues.size(); ++i) {
      j += "    {\n      \"Path\": ";
      base::appendJSONString(j, s.Issues[i].Path);
      j += ",\n      \"Message\": ";
      base::appendJSONString(j, s.Issues[i].Message);
      j += i + 1 < s.Issues.size() ? "\n    },\n" : "\n    }\n";
    }
    j += "  ],\n";
  }
  num("logical_bytes", root.Size);
  text("root", s.Root);
  num("skipped_links", s.SkippedLinks, true);
  j += "}\n";
  return j;
}

bool sameOutputFile(const std::string& a, const std::string& b) { return base::AtomicFile::SameTarget(a, b); }

int headless(const HeadlessArgs& a) {
  // Checked before the scan, since the later save would replace the CSV and the time spent
  // scanning would be lost.
  if (!a.csv.empty() && !a.save.empty() && sameOutputFile(a.csv, a.save)) {
    err("-csv and -save name the same file");
    return 2;
  }
  // A closed pipe is an output's write error, not the end of the program.
  base::os::BrokenPipeIsAnError brokenPipe;
  InterruptCancel interrupt;
  const base::Cancel cancel = interrupt.handle();
  // JSON implies quiet, which drops progress and notes; failures and the interruption notice are
  // still printed.
  const bool quiet = a.quiet || a.json;
  if (!quiet) err(fmt::format("Scanning {}...", a.scan));
  scan::Options opts;
  opts.Workers = a.workers;
  opts.ForceWalk = a.walk;
  opts.AllowFallback = true;
  opts.Exclude = a.exclude;
  auto result = scan::Run(cancel, a.scan, nullptr, opts);
  if (!result) {
    err(fmt::format("scan failed: {}", result.error().message()));
    return 1;
  }
  const index::Snapshot& s = *result;
  if (!quiet && s.Excluded > 0) {
    err(fmt::format("{} entries excluded by {}; totals exclude them.", s.Excluded, fmt::join(s.Exclusions, ", ")));
  }
  if (!quiet && !s.Fallback.empty()) {
    err(fmt::format("Direct MFT reading unavailable ({}); folders were enumerated.", s.Fallback));
  }
  const index::Node& root = s.Nodes[0];
  if (!quiet) {
    err(fmt::format("{} files, {} folders, {} bytes logical, {} bytes allocated, in {} ({})", fmtCount(root.Files),
                    fmtCount(root.Dirs), root.Size, root.Allocated, durationText(s.Elapsed), s.Engine));
  }
  // A CSV that cannot be written (a closed pipe) does not cost the
  // snapshot; an interruption ends both.
  bool failed = false;
  if (!a.csv.empty()) {
    auto st = base::WriteUserFile(
        a.csv, [&](const index::Output& o) { return index::ExportScope(s, cancel, o, 0); }, cancel);
    if (!st) {
      err(fmt::format("CSV export failed: {}", failureText(st.error(), a.csv)));
      if (cancel.cancelled()) return 1;
      failed = true;
    } else if (!quiet) {
      err(fmt::format("Wrote {}", a.csv));
    }
  }
  if (!a.save.empty()) {
    auto st = s.Save(cancel, a.save);
    if (!st) {
      err(fmt::format("saving the scan failed: {}", failureText(st.error(), a.save)));
      return 1;
    }
    if (!quiet) err(fmt::format("Saved {}", a.save));
  }
  // Held back until the snapshot has had its turn; the JSON summary is not printed after a failed
  // CSV.
  if (failed) return 1;
  if (a.json) {
    if (auto st = out(jsonSummary(s)); !st) {
      err(fmt::format("writing the JSON summary failed: {}", failureText(st.error(), "standard output")));
      return 1;
    }
  }
  // Comes before the error count, so a partial scan returns 1 even when it also has unreadable
  // items.
  if (s.Cancelled) {
    err("scan interrupted; results are partial");
    return 1;
  }
  if (s.Errors == 0) return 0;
  if (!quiet) {
    err(fmt::format("{} {} could not be read; totals are incomplete.", s.Errors, s.Errors == 1 ? "item" : "items"));
  }
  return 3;
}

int run(const std::vector<std::string>& args) {
  auto parsed = parseOptions(args);
  if (parsed && parsed->help) {
    (void)out(desktop::CommandLineHelp() + "\n");
    return 0;
  }
  if (!parsed) {
    err(parsed.error().message());
    err(desktop::CommandLineHelp());
    return 2;
  }
  const Options& o = *parsed;
  if (!o.scan.empty()) {
    // The values are matched by position, so their order has to follow HeadlessArgs.
    return headless({o.scan, o.csv, o.save, o.json, o.walk, o.quiet, o.workers, o.exclude});
  }
  // Refused rather than ignored, because the desktop branch below makes no use of these options.
  if (!o.csv.empty() || !o.save.empty() || o.json) {
    err("-csv, -save and -json require -scan <folder>");
    return 2;
  }
  // A positional argument wins over o.path, and those after the first are not used.
  std::string target = o.positional.empty() ? o.path : o.positional.front();
  if (auto st = desktop::Run(target); !st) {
    err(st.error().message());
    return 1;
  }
  return 0;
}

int entry(const std::vector<std::string>& args) {
  // Looked at before any parsing, so that the arguments after it are taken as paths even when they
  // begin with a dash.
  if (!args.empty() && args[0] == "--reveal-in-explorer") {
    std::vector<std::string> paths(args.begin() + 1, args.end());
    return platform::RevealHelperMain(paths);
  }
  desktop::AppVersion = OSTREL_VERSION;
  // Deep trees keep many folders open at once; a failure only limits that.
  (void)scan::os::raiseOpenFileLimit();
  // Has to happen before run, which may print at once.
  if (!args.empty() && !args[0].empty() && args[0][0] == '-') (void)platform::AttachParentConsole();
  return run(args);
}

}  // namespace ostrel::cli
