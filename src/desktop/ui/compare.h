#pragma once
// The comparison of a saved scan with the scan shown now: loading it, the
// listing jobs, and the dialog.

#include <cstdint>
#include <string>
#include <vector>

#include <QRectF>

#include "index/analysis/compare.h"

namespace ostrel::desktop {

struct App;
struct frame;

// Tools → Compare with Saved Scan…: asks for the file, then compares.
void compareDialog(App& app);
// Opens the dialog on c; label names the saved scan in the title.
void showComparison(App& app, index::Comparison c, std::string label);
// Starts a listing job when the folder, mode or filter changed since the last one.
void refreshComparison(App& app);
// The dialog, each frame.
void comparisonDialog(App& app, const frame& f);
// Whether the entry's current side still means the same entry in the tree shown now.
bool revealable(const App& app, const index::DiffEntry& e);

// The rows as Copy List puts them on the clipboard, the header first.
std::vector<std::string> comparisonLines(const index::Comparison& c, const std::vector<index::DiffEntry>& rows);
// The change bar in box: from the middle, right for growth, left for shrinkage,
// at least 1 wide for any change; empty for none.
QRectF changeBar(const QRectF& box, uint64_t magnitude, uint64_t largest, int64_t delta);

}  // namespace ostrel::desktop
