#pragma once
// The cleanup basket in the window: its commands, its check against the scan
// and the disk, the clean-up, and its dialog.

#include <string>
#include <vector>

#include "base/error.h"
#include "desktop/basket.h"
#include "desktop/ui/delete.h"

namespace ostrel::desktop {

struct App;
struct frame;

void addToBasket(App& app);
void removeFromBasket(App& app);
// Whether a selected entry of the tree or the file list is in the basket.
bool selectionInBasket(App& app);
// Opens the dialog and checks the items again.
void reviewBasket(App& app);
// Evaluates every item on a task; a result of an older check is dropped.
void checkBasket(App& app);
// Asks, then removes the ready rows.
void cleanBasket(App& app, bool permanent);
// On the UI thread once the shell is done.
void afterBasketClean(App& app, const deleteRequest& r, bool aborted, const base::Status& err,
                      const std::vector<freshFolder>& fresh);
// The disk's answer for a path below root, as a check reads it.
base::Result<basketDisk> basketDiskOf(const std::string& root, const std::string& path);

void basketDialog(App& app, const frame& f);

}  // namespace ostrel::desktop
