#pragma once
// The files the user picks to write: the CSV and JSON exports and saved
// scans. Each captures what it writes when its command runs; the save
// dialog does not block the loop, and the write runs on a task of its own.

#include <functional>
#include <string>

#include "base/cancel.h"
#include "base/error.h"
#include "index/export.h"

namespace ostrel::desktop {

struct App;

// Writes the export's content to out.
using writeFunction = std::function<base::Status(const index::Output& out, const base::Cancel& cancel)>;

// Asks for a file (title, the default name without a folder, one filter of
// filterName and ext), then writes it by the output rules of user files.
void saveAs(App& app, const std::string& title, const std::string& name, const std::string& ext,
            const std::string& filterName, writeFunction write);
// Writes the chosen file by the same rules, with the same messages.
void writeChosen(App& app, const std::string& path, writeFunction write);
// The stem of every default export name, for the shown scan and today.
std::string baseName(const App& app);

void exportView(App& app);
void exportSelection(App& app);
void exportScan(App& app);
void exportJSON(App& app);
void exportExtensions(App& app);
void saveSnapshotDialog(App& app);

}  // namespace ostrel::desktop
