#pragma once
// Tests over folders of real files: waiting on a window-less App, writing
// files, scanning them and comparing the index with a fresh scan.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "../scans.h"
#include "../support.h"
#include "desktop/ui/app.h"
#include "desktop/ui/rescan.h"
#include "index/snapshot.h"
#include "scan/scan.h"
#include "tree_support.h"
#include "window_support.h"

namespace ostrel::desktop::testsupport {

namespace disk {
namespace fs = std::filesystem;
using index::ID;
using index::NoID;
using index::Snapshot;

// Runs what the App's tasks post until done holds, for at most 20 seconds.
template <typename F>
inline bool until(App& app, F done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    if (!app.drain()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

inline bool onDisk(const std::string& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() != fs::file_type::not_found;
}

inline void writeBytes(const std::string& p, size_t n) {
  fs::create_directories(fs::path(p).parent_path());
  std::ofstream(p, std::ios::binary) << std::string(n, 'x');
}

inline std::shared_ptr<const Snapshot> realScan(const std::string& root) {
  scan::Progress progress;
  auto s = scan::Run(base::Cancel{}, root, &progress, refreshOptions(prefs{}));
  EXPECT_TRUE(s) << (s ? "" : s.error().message());
  return s ? std::make_shared<const Snapshot>(std::move(*s)) : nullptr;
}

// Every reachable row by its path below the root, with what the views show of it.
inline std::map<std::string, std::string> rowsOf(const Snapshot& s) {
  std::map<std::string, std::string> out;
  std::vector<std::pair<ID, std::string>> stack{{0, ""}};
  while (!stack.empty()) {
    auto [id, path] = stack.back();
    stack.pop_back();
    const index::Node& n = s.Nodes[id];
    out[path] = fmt::format("dir={} size={} alloc={} files={} dirs={}", n.IsDir(), n.Size, n.Allocated, n.Files,
                            n.Dirs);
    for (ID c = n.FirstChild; c != NoID; c = s.Nodes[c].NextSibling) {
      stack.emplace_back(c, path + "/" + std::string(s.NameView(c)));
    }
  }
  return out;
}

// An App without a window over a folder of real files, its Trash in a folder
// of its own; the questions are recorded and answered with `answer`.
struct realFolder : Shown {
  TempDir dir, trash;
  ScopedEnv xdg{"XDG_DATA_HOME", trash.path().c_str()};
  std::vector<question> asked;
  int answer = 0;

  realFolder() {
    qtApp();
    app->listDrives = [] { return std::vector<platform::Drive>{}; };
    app->askQuestion = [this](const question& q, std::function<void(int)> done) {
      asked.push_back(q);
      done(answer);
    };
  }
  std::string at(std::string_view rel) const { return dir.path() + "/" + std::string(rel); }
  ID of(std::string_view rel) const { return idOf(*app->session.baseSnap, rel); }
  void showReal() { show(realScan(dir.path())); }
  // The base equals a fresh scan of the folder, row by row.
  void matchesDisk() {
    auto fresh = realScan(dir.path());
    ASSERT_TRUE(fresh);
    EXPECT_EQ(rowsOf(*app->session.baseSnap), rowsOf(*fresh));
    EXPECT_EQ(app->session.snap, app->session.baseSnap);
  }
};

}  // namespace disk

}  // namespace ostrel::desktop::testsupport
