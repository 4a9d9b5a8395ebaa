/*
 * Carries out the menu commands on the current selection: starting programs, asking the file
 * manager to show items, and filling the clipboard with files or text. Commands that hand real
 * files to the desktop first turn entry IDs into paths with app.verifyAll and stop with a message
 * when that fails; the text copies skip that step. Opening, revealing and properties prefer a hook
 * on App when one is set and otherwise call the platform. Revealing runs on a task and posts its
 * failure back through the app's queue. The later functions change view settings and tell the
 * affected views to refresh.
 */
#include "desktop/ui/itemcommands.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include <memory>
#include <set>

#include "base/unicode.h"
#include "desktop/format.h"
#include "desktop/ui/app.h"
#include "desktop/ui/qtext.h"
#include "desktop/ui/theme.h"
#include "desktop/ui/view.h"
#include "index/path.h"
#include "platform/items.h"
#include "platform/pathtext.h"
#include "platform/process.h"
#include "platform/reveal.h"
#include "platform/verb.h"

namespace ostrel::desktop {

using index::ID;
using index::NoID;

namespace {

// The message in openItems spells this number out, so the two must change together.
constexpr size_t kMostOpened = 10;
// Counts distinct folders, not items; the message in revealPaths repeats the number.
constexpr size_t kMostRevealFolders = 8;

}  // namespace

// A tab or line break in a name would split its row or line: control
// characters become their pictures, everything else stays as it is.
std::string copiedText(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (const char c : s) {
    // Where char is signed, bytes of a multibyte UTF-8 character are negative and would pass the
    // test below 0x20; the cast keeps them out of it.
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20) {
      // The pictures lie in the same order as the control codes: a tab, 0x09, becomes U+2409 and a
      // line feed, 0x0A, becomes U+240A.
      base::appendRune(out, char32_t(0x2400 + b));
    } else if (b == 0x7F) {
      // Delete lies outside that run, so adding its code to 0x2400 would give the wrong character.
      base::appendRune(out, 0x2421);
    } else {
      out += c;
    }
  }
  return out;
}

namespace {

// Copies the IDs out of the span, so the list no longer depends on the app's storage.
std::vector<ID> selection(App& app) {
  const std::span<const ID> sel = app.selected();
  return {sel.begin(), sel.end()};
}

// The folder an item lies in, as the path style identifies folders.
std::string folderKey(std::string_view path) {
  const index::PathStyle style = index::styleOf(path);
  std::string folder = index::cleanPath(style, path);
  size_t cut = std::string::npos;
  // The test comes before the decrement, so index 0 is still examined and an empty path ends the
  // loop at once.
  for (size_t i = folder.size(); i-- > 0;) {
    if (index::isSeparator(style, folder[i])) {
      cut = i;
      break;
    }
  }
  // Keeps at least one character so that the root survives: "/a" is cut at 0 and gives "/", while
  // "/a/b" is cut at 2 and gives "/a". A path without a separator gives an empty key.
  folder.resize(cut == std::string::npos ? 0 : std::max<size_t>(cut, 1));
  return style == index::PathStyle::Windows ? base::foldCase(folder) : folder;
}

// The program's name appears twice because the argument list includes the program's own name as
// its first element.
base::Status startOpen(App& app, const std::string& path) {
  auto start = app.startProgram ? app.startProgram
                                : [](const std::string& program, const std::vector<std::string>& args) -> base::Status {
    auto found = platform::findProgram(program);
    if (!found) return std::unexpected(found.error());
    return platform::startDetached(*found, args);
  };
  return start("xdg-open", {"xdg-open", path});
}

// Offers the same paths in several formats, because file managers differ in which one they read
// and in how they learn of a cut. Cutting /a gives "cut", a line feed and the URI in the GNOME
// format, and "1" in the KDE one.
base::Result<std::unique_ptr<QMimeData>> fileList(const std::vector<std::string>& paths, bool cut) {
  std::string uriList, gnome = cut ? "cut" : "copy", plain;
  for (size_t i = 0; i < paths.size(); ++i) {
    const std::string& p = paths[i];
    // One path that is not absolute fails the whole list, so a partial selection never reaches the
    // clipboard. The test for empty must come first, since front() needs a character.
    if (p.empty() || p.front() != '/') return base::failf("{} is not an absolute path", p);
    const std::string uri = platform::fileUri(p);
    uriList += uri + "\r\n";
    gnome += "\n" + uri;
    if (i > 0) plain += "\r\n";
    plain += copiedText(p);
  }
  auto data = std::make_unique<QMimeData>();
  data->setData("text/uri-list", QByteArray::fromStdString(uriList));
  data->setData("x-special/gnome-copied-files", QByteArray::fromStdString(gnome));
  data->setData("application/x-kde-cutselection", cut ? "1" : "0");
  // A four-byte little-endian number, 2 for move and 1 for copy. The length is passed explicitly
  // because the zero bytes would otherwise end the string.
  const char effect[4] = {cut ? '\2' : '\1', 0, 0, 0};
  data->setData("Preferred DropEffect", QByteArray(effect, 4));
  data->setText(qs(plain));
  return data;
}

base::Status writeClipboard(std::unique_ptr<QMimeData> data) {
  QClipboard* cb = QGuiApplication::clipboard();
  if (cb == nullptr) return base::fail("there is no clipboard");
  // The clipboard takes ownership, hence release(); on the earlier return the unique_ptr still
  // frees the data.
  cb->setMimeData(data.release());
  // setMimeData reports nothing, so reading the formats back is how a refusal is noticed.
  const QMimeData* now = cb->mimeData();
  if (now == nullptr || !now->hasFormat("text/uri-list")) return base::fail("the clipboard did not take the files");
  return {};
}

}  // namespace

void openItems(App& app) {
  const std::vector<ID> ids = selection(app);
  if (ids.size() > kMostOpened) {
    app.fail("Select at most 10 items to open at once.");
    return;
  }
  // All paths are verified before the first is opened, so a failure here opens nothing. A failure
  // in the loop below stops it, but items already opened stay open.
  auto paths = app.verifyAll(ids);
  if (!paths) {
    app.fail("{}", paths.error());
    return;
  }
  for (size_t i = 0; i < ids.size(); ++i) {
    const std::string& p = (*paths)[i];
    const bool folder = app.session.snap->Nodes[ids[i]].IsDir();
    const base::Status st = folder ? (app.openFolder ? app.openFolder(p) : platform::OpenFolder(p)) : startOpen(app, p);
    if (!st) {
      app.fail("Could not open {}.", p);
      return;
    }
  }
}

void showInExplorer(App& app) {
  const std::vector<ID> top = app.topLevel(app.selected());
  auto paths = app.verifyAll(top);
  if (!paths) {
    app.fail("{}", paths.error());
    return;
  }
  revealPaths(app, std::move(*paths));
}

void revealPaths(App& app, std::vector<std::string> paths) {
  std::set<std::string> folders;
  // Keys make items of one folder count once, so hundreds of files in a single folder stay within
  // the limit.
  for (const std::string& p : paths) folders.insert(folderKey(p));
  if (folders.size() > kMostRevealFolders) {
    app.fail(
        "The selection is spread over {} folders. Select items in at most 8 folders to show them in the file "
        "manager.",
        folders.size());
    return;
  }
  app.notify("Opening in the file manager…");
  auto reveal = app.revealItems ? app.revealItems
                                : [](std::span<const std::string> p) { return platform::ShowInExplorer(p); };
  const handoff h = app.queue;
  App* self = &app;  // touched only by the posted closure, on the UI thread while the window is open
  // The task owns copies of the hook and the paths, so it needs nothing from app while it runs.
  app.tasks.start([h, self, reveal, paths = std::move(paths)](std::stop_token) {
    if (auto st = reveal(paths); !st) h.post([self, err = st.error()] { self->fail("{}", err); });
  });
}

void properties(App& app) {
  // Uses the whole selection, not just its top level as clipboardFiles does.
  auto paths = app.verifyAll(selection(app));
  if (!paths) {
    app.fail("{}", paths.error());
    return;
  }
  base::Status st;
  if (app.showProperties) {
    st = app.showProperties(*paths);
  } else {
    const auto owner = app.win ? platform::WindowHandle(app.win->winId()) : platform::WindowHandle(0);
    st = platform::ShowProperties(owner, *paths);
  }
  if (!st) app.fail("{}", st.error());
}

void clipboardFiles(App& app, bool cut) {
  // A folder brings its contents along, so a selected entry inside a selected folder must not be
  // listed again.
  const std::vector<ID> top = app.topLevel(app.selected());
  auto paths = app.verifyAll(top);
  if (!paths) {
    app.fail("{}", paths.error());
    return;
  }
  auto data = fileList(*paths, cut);
  if (!data) {
    app.fail("{}", data.error());
    return;
  }
  if (auto st = writeClipboard(std::move(*data)); !st) {
    app.fail("Clipboard: {}", st.error());
    return;
  }
  // Set only once the clipboard holds the files. The snapshot keeps listing them after a paste, so
  // the notice stays until a new base is installed.
  if (cut) app.session.stale = "Items were cut to the clipboard; pasting them elsewhere moves them. Rescan (F5) afterwards.";
  app.notify("{} {} to the clipboard. Paste in the file manager.", cut ? "Cut" : "Copied",
             plural(paths->size(), "item", "items"));
}

// The separator goes between lines, with none after the last; an empty list puts empty text on the
// clipboard.
void copyText(App& app, const std::vector<std::string>& lines, std::string_view what) {
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += "\r\n";
    text += lines[i];
  }
  QGuiApplication::clipboard()->setText(qs(text));
  app.notify("Copied {}.", what);
}

void copyPaths(App& app) {
  std::vector<std::string> lines = app.paths(app.selected());
  for (std::string& l : lines) l = copiedText(l);
  copyText(app, lines, plural(lines.size(), "path", "paths"));
}

void copyNames(App& app) {
  std::vector<std::string> lines;
  for (const ID id : app.selected()) lines.push_back(copiedText(app.session.snap->displayName(id)));
  copyText(app, lines, plural(lines.size(), "name", "names"));
}

void copySizes(App& app) {
  std::vector<std::string> lines;
  // The bare number in the measure the settings choose; copyRows writes both sizes instead.
  for (const ID id : app.selected()) lines.push_back(fmt::format("{}", metric(app.settings, app.session.snap->Nodes[id])));
  copyText(app, lines, "sizes in bytes");
}

void copyRows(App& app) {
  const index::Snapshot& s = *app.session.snap;
  const std::span<const ID> ids = app.selected();
  std::vector<std::string> lines{"Name\tPath\tSize\tAllocated\tFiles\tFolders\tModified"};
  lines.reserve(ids.size() + 1);
  for (const ID id : ids) {
    const index::Node& n = s.Nodes[id];
    // Files leave both count columns empty but keep their tabs, so the later columns stay aligned
    // with the header.
    const std::string files = n.IsDir() ? fmt::format("{}", n.Files) : std::string();
    const std::string dirs = n.IsDir() ? fmt::format("{}", n.Dirs) : std::string();
    lines.push_back(fmt::format("{}\t{}\t{}\t{}\t{}\t{}\t{}", copiedText(s.displayName(id)), copiedText(app.pathOf(id)),
                                n.Size, n.Allocated, files, dirs, dateText(n.Modified)));
  }
  // Counts entries without the header: three selected entries make four lines and "3 rows".
  copyText(app, lines, plural(ids.size(), "row", "rows"));
}

void selectAll(App& app) {
  if (app.settings.View == viewMode::tree) {
    app.tree.selectAll();
  } else if (app.settings.View == viewMode::files) {
    app.files.selectAll();
  }
  app.invalidateSelections();
}

void focusSearch(App& app) {
  app.query.wantSearch = true;
  app.requestFrame();
}

void searchHere(App& app) {
  const ID id = app.current();
  if (id == NoID) return;
  app.showQuery({.scope = queryShow::scopes::folder, .folder = id, .duplicates = queryShow::dups::off});
  focusSearch(app);
}

void focusInTreemap(App& app) {
  const ID id = app.current();
  if (id == NoID) return;
  app.settings.ShowTreemap = true;
  app.navigateTo(id, true);  // a file's folder, when it is a file
  // Marks the entry itself, so a file stands out in the map of its folder.
  app.tm.highlight = id;
  app.tree.reveal(id);
  app.requestFrame();
}

void setMetric(App& app, sizeMetric m) {
  if (app.settings.Metric == m) return;
  app.settings.Metric = m;
  // Without a snapshot the choice is still stored, but no view has data to refresh.
  if (!app.session.snap) return;
  app.tree.dataChanged();  // its texts and its sort are in the other measure
  app.tm.invalidate();
  // Each runs again at once when it is on screen, else when it is next shown.
  app.files.invalidate();
  app.ext.invalidate();
}

void setTheme(App& app, themeMode t) {
  app.settings.Theme = t;
  if (app.win) {
    palette pal;
    installTheme(appTheme(app.settings, pal));
  }
  app.requestFrame();
}

void toggleTypes(App& app) {
  app.settings.ShowTypes = !app.settings.ShowTypes;
  // The types panel goes with the tree view, so turning it on elsewhere switches there; turning it
  // off leaves the view alone.
  if (app.settings.ShowTypes && app.settings.View != viewMode::tree) app.setViewMode(viewMode::tree);
}

// Resets layout fields only; the theme, the measure and the scan options keep their values.
void resetLayout(App& app) {
  const prefs d = defaultPrefs();
  prefs& p = app.settings;
  p.ShowTreemap = d.ShowTreemap;
  p.TreemapPct = d.TreemapPct;
  p.ShowInfo = d.ShowInfo;
  p.Zoom = d.Zoom;
  p.ShowTypes = d.ShowTypes;
  p.TypesPct = d.TypesPct;
  p.TreeHidden = d.TreeHidden;
  p.FileHidden = d.FileHidden;
  // The tables' live layouts are what the settings get back when they are saved.
  p.TreeColumns = app.tree.list.columns = d.TreeColumns;
  p.FileColumns = app.files.list.columns = d.FileColumns;
  p.ExtColumns = app.ext.list.columns = d.ExtColumns;
  app.tm.maximized = false;
}

void clearFilter(App& app) {
  app.session.filter = {};
  app.applyFilter();
}

void toggleExplorerVerb(App& app) {
  if (platform::ExplorerVerbInstalled()) {
    if (auto st = platform::RemoveExplorerVerb(); !st) {
      app.fail("File manager integration: {}", st.error());
    } else {
      app.notify("Removed “Analyze with Ostrel” from the file manager's context menu.");
    }
  } else if (auto st = platform::InstallExplorerVerb(); !st) {
    app.fail("File manager integration: {}", st.error());
  } else {
    app.notify("Added “Analyze with Ostrel” to the file manager's folder and drive context menus.");
  }
  // Asks the platform again instead of flipping the flag, so it stays right when installing or
  // removing failed.
  app.explorerVerb = platform::ExplorerVerbInstalled();
}

}  // namespace ostrel::desktop
