#pragma once
// Snapshots with chosen sizes for the treemap tests, and waiting for the model.

#include <QTest>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "../sized.h"
#include "desktop/ui/app.h"
#include "index/snapshot.h"
#include "window_support.h"

namespace ostrel::desktop::testsupport {

// Runs what the model's tasks posted until no hierarchy job is left.
inline bool settleModel(App& app, int timeoutMs = 20000) {
  return QTest::qWaitFor(
      [&] {
        app.drain();
        return !app.tm.busy && !app.tm.matches.busy;
      },
      timeoutMs);
}

}  // namespace ostrel::desktop::testsupport
