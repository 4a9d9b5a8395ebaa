/*
 * Shows items in the desktop's file manager, grouped by folder so that each folder takes one
 * request. ShowInExplorer asks the file manager service to select the items and falls back to
 * opening the folder with xdg-open. A root process first starts its own executable again as a
 * helper; RevealHelperMain drops to the invoking user and then calls ShowInExplorer itself. The
 * helper's exit code carries the outcome back.
 */
#include "platform/reveal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/filemanager.h"
#include "platform/pathtext.h"
#include "platform/privileges.h"
#include "platform/process.h"
#include "platform/testing.h"

namespace ostrel::platform {

using base::Error;
using base::Status;

namespace {

// -1 real answer, 0 or 1 forced by a test.
std::atomic<int> elevatedOverride{-1};

// lstat looks at the link itself, so a symbolic link whose target is gone still counts as present.
bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// The folder opened with its default handler; with `select`, the item's folder,
// since a handler has no way to select.
Status explorerProcess(const std::string& path, bool select) {
  std::string target = select ? parentPath(path) : path;
  // A leading "-" would be read as an option.
  if (!target.empty() && target.front() == '-') target = "./" + target;
  auto program = findProgram("xdg-open");
  if (!program) return std::unexpected(Error::wrap("the file manager could not be started", program.error()));
  if (auto st = startDetached(*program, {"xdg-open", target}); !st)
    return std::unexpected(Error::wrap("the file manager could not be started", st.error()));
  return {};
}

Status selectIn(const RevealGroup& g) {
  std::vector<std::string> present;
  // A lone item must exist. For several, the folder and at least one item must, and the vanished
  // ones are left out of the request.
  if (g.items.size() == 1) {
    if (!exists(g.items.front())) return base::failf("{}: not found", g.items.front());
    present = g.items;
  } else {
    if (!exists(g.folder)) return base::failf("{}: not found", g.folder);
    for (const auto& item : g.items) {
      if (exists(item)) present.push_back(item);
    }
    if (present.empty()) return base::failf("{} no longer exists", g.items.front());
  }
  if (auto st = callFileManager("ShowItems", present); !st)
    return base::failf("the file manager could not open {} ({})", g.folder, st.error().message());
  return {};
}

// The child has to be passed to waitShellProcess, which also turns a nonzero exit code into an
// error.
base::Result<pid_t> startShellProcess(const std::string& program, const std::vector<std::string>& args) {
  // Without a user to hand over to there is no desktop of theirs to reach.
  if (!invokingUser()) return base::fail("the desktop shell is unavailable");
  return startProcess(program, args);
}

Status waitShellProcess(pid_t pid) {
  auto code = waitProcess(pid);
  if (!code) return std::unexpected(code.error());
  if (*code != 0) return base::failf("the file manager helper exited with code {}", *code);
  return {};
}

// The paths follow the flag as separate arguments, so spaces or quotes in them need no escaping.
Status revealFromShell(const std::vector<std::string>& paths) {
  auto exe = SelfExecutable();
  if (!exe) return std::unexpected(exe.error());
  std::vector<std::string> args{*exe, "--reveal-in-explorer"};
  args.insert(args.end(), paths.begin(), paths.end());
  auto pid = startShellProcess(*exe, args);
  if (!pid) return std::unexpected(pid.error());
  return waitShellProcess(*pid);
}

}  // namespace

void testing::overrideElevated(std::optional<bool> elevated) {
  elevatedOverride.store(elevated ? (*elevated ? 1 : 0) : -1);
}

// The effective ID decides, unless a test has forced the answer.
bool Elevated() {
  int forced = elevatedOverride.load();
  if (forced >= 0) return forced == 1;
  return ::geteuid() == 0;
}

RevealPlan planReveal(std::span<const std::string> paths) {
  RevealPlan plan;
  for (const auto& p : paths) {
    std::string parent = parentPath(p);
    // Only "/" and "." are their own parents. They have no folder to be selected in and are opened
    // themselves.
    if (parent == p) {
      plan.roots.push_back(p);
      continue;
    }
    RevealGroup* group = nullptr;
    for (auto& g : plan.groups) {
      if (g.folder == parent) {
        group = &g;
        break;
      }
    }
    // Groups keep the order in which their folders first appear: "/a/x", "/b/y", "/a/z" give "/a"
    // with x and z, then "/b" with y.
    if (group == nullptr) group = &plan.groups.emplace_back(RevealGroup{std::move(parent), {}});
    group->items.push_back(p);
  }
  return plan;
}

Status ShowInExplorer(std::span<const std::string> paths) {
  if (paths.empty()) return {};
  RevealPlan plan = planReveal(paths);
  for (const auto& root : plan.roots) {
    if (auto st = explorerProcess(root, false); !st) return st;
  }
  if (plan.groups.empty()) return {};

  Status first;
  // Remembers the first failure and lets the loop go on, so one bad folder does not keep the
  // others from being shown.
  auto keep = [&](const Status& st) {
    if (!st && first) first = st;
  };
  bool bus = false;
  if (Elevated()) {
    std::vector<std::string> all;
    for (const auto& g : plan.groups) all.insert(all.end(), g.items.begin(), g.items.end());
    // Success here covers all groups at once. After a failure bus stays false, so each group goes
    // to the default handler, and the helper's error remains the result.
    Status helped = revealFromShell(all);
    if (helped) return {};
    keep(helped);
  } else {
    // A session without the service reveals through the default handler, and
    // that is no failure.
    bus = fileManagerAvailable();
  }
  for (const auto& g : plan.groups) {
    Status st = bus ? selectIn(g) : Status{};
    // Without the service st is a plain success and adds no error. With it, a failed selection is
    // still returned even when the fallback opens the folder.
    if (bus && st) continue;
    keep(st);
    // One item is enough, since the whole group shares the folder that gets opened.
    keep(explorerProcess(g.items.front(), true));
  }
  return first;
}

Status OpenFolder(const std::string& path) { return explorerProcess(path, false); }

// Exit codes: 0 when shown, 1 when showing failed, 2 when there were no paths or root could not be
// given up.
int RevealHelperMain(std::span<const std::string> paths) {
  if (paths.empty()) return 2;
  if (Elevated() && !dropToInvokingUser()) return 2;
  // Asked again after the drop: if it still held, ShowInExplorer would take its root branch and
  // start yet another helper.
  if (Elevated()) return 2;
  return ShowInExplorer(paths) ? 0 : 1;
}

}  // namespace ostrel::platform
