#pragma once
// Running the scanner from the window: a whole scan, or one folder again.

#include <functional>
#include <string>

#include "base/cancel.h"
#include "desktop/prefs.h"
#include "index/snapshot.h"
#include "scan/progress.h"

namespace ostrel::desktop {

struct App;

using scanRunner = std::function<base::Result<index::Snapshot>(const base::Cancel&, const std::string&,
                                                                 scan::Progress*, scan::Options)>;

// The scanner the window uses: the tests' stand-in when one is set, else the real one.
scanRunner scanner(const App& app);

// Reads the folder at path again; its own time is what the disk says now,
// since a walk records none for the folder it starts at.
base::Result<index::Snapshot> readFolderAgain(const scanRunner& run, const base::Cancel& cancel,
                                              const std::string& path, scan::Progress* progress,
                                              scan::Options opt);

// A folder read again is always walked, with the skip list when it is on.
scan::Options refreshOptions(const prefs& p);

}  // namespace ostrel::desktop
