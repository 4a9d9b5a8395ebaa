#pragma once
// An App without a window, showing a snapshot in its tree.

#include <memory>
#include <string>

#include "../scans.h"
#include "../support.h"
#include "desktop/ui/app.h"

namespace ostrel::desktop::testsupport {

struct Shown {
  TempDir config;
  ScopedEnv env{"OSTREL_CONFIG_DIR", config.path().c_str()};
  std::unique_ptr<App> app = std::make_unique<App>();
  std::shared_ptr<const index::Snapshot> snap;

  // Installs s as a new base, with the first rows prepared in the tree's order.
  void show(std::shared_ptr<const index::Snapshot> s, bool prepare = true) {
    snap = s;
    auto first = prepare ? prepareInitialTree(*s, app->tree.order()) : nullptr;
    app->setPreparedBase(std::move(s), "", {}, false, std::move(first));
  }
  treeModel& tree() { return app->tree; }
  index::ID id(std::string_view path) const { return idOf(*snap, path); }
  int64_t row(std::string_view path) const { return app->tree.indexOf(id(path)); }
  // "depth:name" of every row.
  std::string rows() const {
    std::string out;
    for (const treeRow& r : app->tree.rows) {
      if (!out.empty()) out += ' ';
      out += std::to_string(r.depth) + ":" + std::string(snap->displayName(r.id));
    }
    return out;
  }
  std::string cursorName() const {
    const index::ID c = app->tree.cursorID();
    return c == index::NoID ? "-" : std::string(snap->displayName(c));
  }
};

// /r: big (600: sub/deep.bin, x.bin, y.bin), mid (50), f.txt (10), empty.
inline std::shared_ptr<index::Snapshot> sampleScan() {
  return scanOf("/r", {{"big/sub/deep.bin", 300},
                       {"big/x.bin", 200},
                       {"big/y.bin", 100},
                       {"mid/m.txt", 50},
                       {"empty/", 0},
                       {"f.txt", 10}});
}

}  // namespace ostrel::desktop::testsupport
