#pragma once
// The scan history on the desktop: recording each completed scan, the growth
// alert, and the Scan History panel.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <QRectF>

#include "desktop/contrast.h"
#include "desktop/prefs.h"
#include "index/history.h"
#include "index/snapshot.h"

namespace ostrel::desktop {

struct App;
struct frame;

// The records kept per root, whatever the settings.
inline constexpr int kHistoryRecords = 60;

// "history" in the configuration directory; "" when there is none.
std::string historyDir();
// Flips KeepHistory and says what that means.
void toggleHistory(App& app);
// Leaves the summary (and, as set, the full scan) of a completed scan.
void recordHistory(App& app, std::shared_ptr<const index::Snapshot> snap);
// The status-line text when the folder that grew most grew by at least
// threshold · 2^30 bytes; "" otherwise.
std::string growthAlert(bool allocated, const std::function<std::string(uint64_t)>& sizeText, double threshold,
                        const index::ScanSummary& previous, const index::ScanSummary& current);
void openHistory(App& app);
void loadHistory(App& app);
// The panel, while it is open.
void historyDialog(App& app, const frame& f);

// A summary's size in the chosen metric.
uint64_t historyValue(const prefs& settings, const index::ScanSummary& s);
// Growth in the warning colour, shrinkage in the success colour, none muted.
Color deltaColor(const theme& t, int64_t delta);
// The chart's bars in box, oldest first, for values listed newest first.
std::vector<QRectF> historyBars(std::span<const uint64_t> newestFirst, const QRectF& box);

}  // namespace ostrel::desktop
