#pragma once
// Showing items in the file manager, also on behalf of a root instance.

#include <span>
#include <string>
#include <vector>

#include "base/error.h"

namespace ostrel::platform {

struct RevealGroup {
  std::string folder;               // the items' lexical parent
  std::vector<std::string> items;   // in input order
};

struct RevealPlan {
  std::vector<std::string> roots;   // paths that are their own parent, opened alone
  std::vector<RevealGroup> groups;  // in order of each folder's first appearance
};

// How a reveal request is split up; pure.
RevealPlan planReveal(std::span<const std::string> paths);

// Reveals and selects the items, one file manager window per folder; the first
// error met is returned after every folder was tried.
base::Status ShowInExplorer(std::span<const std::string> paths);
// Opens the folder with its default handler.
base::Status OpenFolder(const std::string& path);
// Whether the effective user is root.
bool Elevated();

// The program's "--reveal-in-explorer" mode, given the arguments after it.
// Run as root it first drops to the invoking user (PKEXEC_UID or SUDO_UID) and
// checks that the drop held. Exit codes: 0 revealed, 1 the reveal failed,
// 2 no paths, or still root. Needs no QCoreApplication.
int RevealHelperMain(std::span<const std::string> paths);

}  // namespace ostrel::platform
