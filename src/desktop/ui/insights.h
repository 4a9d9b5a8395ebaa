#pragma once
// The storage insights dialog: facts and suggestions about a folder or the
// whole scan, its files by age and by category.

#include <string>
#include <vector>

#include "desktop/insights.h"
#include "index/snapshot.h"

namespace ostrel::desktop {

struct App;
struct frame;

// Opens the dialog on scope (0, or a folder that is not attached, means the
// whole scan) and tab, and starts the overview job.
void openInsights(App& app, index::ID scope, int tab);
// The folder the insights tools describe now.
index::ID insightScope(App& app);
// Restarts the File Age job for the chosen size.
void computeAge(App& app);
// Closes the dialog and lists the query's files below the dialog's folder.
void insightQuery(App& app, const std::string& query);
// Closes the dialog and shows the duplicate groups of the dialog's folder.
void findDuplicatesHere(App& app);
// Each frame, from drawDialogs.
void insightsDialog(App& app, const frame& f);

// One line of the Overview tab.
struct insightLine {
  std::string key, label, value;
  std::string link;   // the link's text; "" for none
  std::string query;  // what the link lists; "" with findDups
  bool findDups = false;

  bool operator==(const insightLine&) const = default;
};

struct insightOverviewLines {
  std::vector<insightLine> facts, worth;  // worth ends with the issues line, when there are issues
  bool nothing = false;                   // the "Nothing stands out" text stands for the suggestions
  std::vector<index::ID> files;           // the largest files still attached, at most 5
};

// The Overview's lines of d, computed over s in the dialog's measure.
insightOverviewLines overviewLines(const App& app, const index::Snapshot& s, const insightOverview& d,
                                   bool allocated);
// The query a File Age row lists with the size choice: "" when the row lists nothing.
std::string ageRowQuery(const insightAgeRow& row, std::string_view minSize);
// The query a Categories row lists.
std::string categoryQuery(const index::CategoryTotal& c);

}  // namespace ostrel::desktop
