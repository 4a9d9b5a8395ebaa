/*
 * Checks how settings are read from JSON, repaired, written back and kept on disk, and how the
 * lists of recent items grow. decodePrefs turns text into a prefs value or refuses it as a whole,
 * and loadPrefs answers a refusal with the defaults. savePrefs writes the file in one fixed form
 * and first puts a file it could not read aside as a backup. Tests that touch the disk use a
 * TempDir of their own, and those of configDir set the environment variables it reads.
 */
#include "desktop/prefs.h"

#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "support.h"

namespace ostrel::desktop {
namespace {

using testsupport::readText;
using testsupport::TempDir;
using testsupport::writeText;

// Reports a refused text as a failure but still returns a prefs value, so the caller's comparison
// runs without reading an empty optional.
prefs decoded(const std::string& text) {
  auto p = decodePrefs(text);
  EXPECT_TRUE(p.has_value()) << text;
  return p.value_or(prefs{});
}

TEST(Prefs, EachKeyKeepsWhatItAcceptsAndRepairsTheRest) {
  struct Case {
    const char* json;
    std::function<bool(const prefs&)> holds;
  };
  // A value of the right type but out of range falls back to the default, not to the nearest
  // bound: Zoom 2.01 becomes 1 and KeepScans 51 becomes 3. Limits themselves are accepted. Keys
  // are found in any letter case, while the names used as values must match exactly. Unknown keys
  // are skipped, and null leaves a plain setting at its default. Lists that are too long are cut
  // at the end.
  const Case cases[] = {
      {R"({"View": 2})", [](const prefs& p) { return p.View == viewMode::ext; }},
      {R"({"View": 3})", [](const prefs& p) { return p.View == viewMode::tree; }},
      {R"({"View": -1})", [](const prefs& p) { return p.View == viewMode::tree; }},
      {R"({"Metric": "Allocated"})", [](const prefs& p) { return p.Metric == sizeMetric::allocated; }},
      {R"({"Metric": "allocated"})", [](const prefs& p) { return p.Metric == sizeMetric::logical; }},
      {R"({"Units": "Decimal"})", [](const prefs& p) { return p.Units == "Decimal"; }},
      {R"({"Units": "decimal"})", [](const prefs& p) { return p.Units == "Binary"; }},
      {R"({"Theme": "Light"})", [](const prefs& p) { return p.Theme == themeMode::light; }},
      {R"({"Theme": "dark"})", [](const prefs& p) { return p.Theme == themeMode::system; }},
      {R"({"Compact": false})", [](const prefs& p) { return !p.Compact; }},
      {R"({"Zoom": 0.75})", [](const prefs& p) { return p.Zoom == 0.75f; }},
      {R"({"Zoom": 2})", [](const prefs& p) { return p.Zoom == 2; }},
      {R"({"Zoom": 0.74})", [](const prefs& p) { return p.Zoom == 1; }},
      {R"({"Zoom": 2.01})", [](const prefs& p) { return p.Zoom == 1; }},
      {R"({"TreemapPct": 15})", [](const prefs& p) { return p.TreemapPct == 15; }},
      {R"({"TreemapPct": 90})", [](const prefs& p) { return p.TreemapPct == 90; }},
      {R"({"TreemapPct": 14.9})", [](const prefs& p) { return p.TreemapPct == 62; }},
      {R"({"TypesPct": 30})", [](const prefs& p) { return p.TypesPct == 30; }},
      {R"({"TypesPct": 90.5})", [](const prefs& p) { return p.TypesPct == 74; }},
      {R"({"TreemapColors": "Mono"})", [](const prefs& p) { return p.TreemapColors == "Mono"; }},
      {R"({"TreemapColors": "mono"})", [](const prefs& p) { return p.TreemapColors == "Extension"; }},
      {R"({"ScanMode": "Enumerate"})", [](const prefs& p) { return p.ScanMode == scanMode::enumerate; }},
      {R"({"ScanMode": "MFT"})", [](const prefs& p) { return p.ScanMode == scanMode::automatic; }},
      {R"({"KeepScans": 0})", [](const prefs& p) { return p.KeepScans == 0; }},
      {R"({"KeepScans": 50})", [](const prefs& p) { return p.KeepScans == 50; }},
      {R"({"KeepScans": 51})", [](const prefs& p) { return p.KeepScans == 3; }},
      {R"({"KeepScans": -1})", [](const prefs& p) { return p.KeepScans == 3; }},
      {R"({"GrowthAlert": 0})", [](const prefs& p) { return p.GrowthAlert == 0; }},
      {R"({"GrowthAlert": 1000000})", [](const prefs& p) { return p.GrowthAlert == 1e6; }},
      {R"({"GrowthAlert": -0.5})", [](const prefs& p) { return p.GrowthAlert == 5; }},
      {R"({"GrowthAlert": 1000000.5})", [](const prefs& p) { return p.GrowthAlert == 5; }},
      {R"({"FileLimit": -7})", [](const prefs& p) { return p.FileLimit == -7; }},
      {R"({"Target": "/srv"})", [](const prefs& p) { return p.Target == "/srv"; }},
      {R"({"theme": "Dark", "VIEW": 1})",
       [](const prefs& p) { return p.Theme == themeMode::dark && p.View == viewMode::files; }},
      {R"({"Unknown": [1, 2], "Compact": false})", [](const prefs& p) { return !p.Compact; }},
      {R"({"Zoom": null, "Target": null})", [](const prefs& p) { return p.Zoom == 1 && p.Target.empty(); }},
      {R"({"Recent": ["a","b","c","d","e","f","g","h","i","j","k","l","m"]})",
       [](const prefs& p) { return p.Recent && p.Recent->size() == 12 && p.Recent->back() == "l"; }},
      {R"({"SearchHistory": ["1","2","3","4","5","6","7","8","9","10","11","12","13","14","15","16"]})",
       [](const prefs& p) { return p.SearchHistory && p.SearchHistory->size() == 15; }},
      {R"({"Exclusions": null})", [](const prefs& p) { return !p.Exclusions; }},
      {R"({"Exclusions": ["node_modules"]})",
       [](const prefs& p) { return p.Exclusions == std::vector<std::string>{"node_modules"}; }},
      {R"({"TreeSort": {"Column": "Name"}})",
       [](const prefs& p) { return p.TreeSort.Column == "Name" && p.TreeSort.Descending; }},
      {R"({"FileSort": {"Descending": false}})",
       [](const prefs& p) { return p.FileSort.Column == "Size" && !p.FileSort.Descending; }},
      {R"({"ExtSort": null})", [](const prefs& p) { return p.ExtSort.Column == "Size"; }},
      {R"({"FileColumns": {"Order": ["Name", "Size"], "Widths": {"Name": 23.5, "Size": 24, "Path": 3000, "X": 3001}}})",
       [](const prefs& p) {
         // Widths from 24 to 3000 are kept, bounds included. Name at 23.5 and X at 3001 are
         // dropped one by one without costing the rest of the map.
         return p.FileColumns.Order == std::vector<std::string>{"Name", "Size"} &&
                p.FileColumns.Widths == std::map<std::string, float>{{"Path", 3000}, {"Size", 24}};
       }},
      {R"({"TreeHidden": {"Folders": false}})",
       [](const prefs& p) {
         // Stored keys are laid over the default map, so naming Folders alone does not reveal the
         // other two columns. A null clears the map instead, but a file without LayoutRev then
         // gets Allocated hidden again, as the next two rows show.
         return p.TreeHidden == std::map<std::string, bool>{{"% of Scan", true}, {"Folders", false}, {"Allocated", true}};
       }},
      {R"({"TreeHidden": null, "LayoutRev": 2})", [](const prefs& p) { return p.TreeHidden.empty(); }},
      {R"({"TreeHidden": null})",
       [](const prefs& p) { return p.TreeHidden == std::map<std::string, bool>{{"Allocated", true}}; }},
      {R"({"FileHidden": {"Name": true, "Size": true}, "LayoutRev": 2})",
       [](const prefs& p) {
         // Hiding the Name column is not accepted, so its key is dropped, while Size joins the two
         // that are hidden by default.
         return p.FileHidden == std::map<std::string, bool>{{"Allocated", true}, {"Extension", true}, {"Size", true}};
       }},
      {R"({"LayoutRev": 5, "TreeColumns": {"Order": ["Size"]}})",
       [](const prefs& p) { return p.LayoutRev == 5 && p.TreeColumns.Order == std::vector<std::string>{"Size"}; }},
  };
  for (const Case& c : cases) EXPECT_TRUE(c.holds(decoded(c.json))) << c.json;
}

TEST(Prefs, OnlyViewMigratesTheOldLayout) {
  // The text has no LayoutRev and so counts as the old layout. Its column order and hidden columns
  // are given up, but View has nothing to do with columns and survives.
  prefs p = decoded(R"({"View": 1, "TreeColumns": {"Order": ["Size", "Name"]}, "FileHidden": {"Extension": false}})");
  prefs want = defaultPrefs();
  want.View = viewMode::files;
  // An unset order differs from an empty list and is written as null.
  want.TreeColumns.Order.reset();
  EXPECT_EQ(p, want);  // Extension hidden again, order back to the default, LayoutRev 2
}

TEST(Prefs, EnumeratedSettingsAreStoredByTheirNames) {
  struct Case {
    // Holds the key as well as the value, in the exact spelling of the file.
    const char* stored;  // as the file holds it
    std::function<void(prefs&)> set;
  };
  const Case cases[] = {
      {R"("View": 0)", [](prefs& p) { p.View = viewMode::tree; }},
      {R"("View": 1)", [](prefs& p) { p.View = viewMode::files; }},
      {R"("View": 2)", [](prefs& p) { p.View = viewMode::ext; }},
      {R"("Metric": "Logical")", [](prefs& p) { p.Metric = sizeMetric::logical; }},
      {R"("Metric": "Allocated")", [](prefs& p) { p.Metric = sizeMetric::allocated; }},
      {R"("Theme": "System")", [](prefs& p) { p.Theme = themeMode::system; }},
      {R"("Theme": "Dark")", [](prefs& p) { p.Theme = themeMode::dark; }},
      {R"("Theme": "Light")", [](prefs& p) { p.Theme = themeMode::light; }},
      {R"("ScanMode": "Automatic")", [](prefs& p) { p.ScanMode = scanMode::automatic; }},
      {R"("ScanMode": "Enumerate")", [](prefs& p) { p.ScanMode = scanMode::enumerate; }},
  };
  for (const Case& c : cases) {
    prefs want = defaultPrefs();
    c.set(want);
    const std::string text = encodePrefs(want);
    // The newline, the indent and the closing comma pin a whole line at the top level, so a nested
    // key of the same name cannot match. This works because none of these keys is the last one in
    // the file.
    EXPECT_NE(text.find(std::string("\n  ") + c.stored + ",\n"), std::string::npos) << c.stored << "\nin\n" << text;
    EXPECT_EQ(decoded(text), want) << c.stored;
    // A file with this one key must give the same result as the full text, as missing keys take
    // their defaults.
    EXPECT_EQ(decoded(std::string("{") + c.stored + "}"), want) << c.stored;
  }
  // Names match exactly; anything else reads as the first of its kind.
  for (const char* other : {R"({"Metric": "allocated"})", R"({"Metric": ""})", R"({"Theme": "DARK"})",
                            R"({"Theme": "light "})", R"({"ScanMode": "enumerate"})", R"({"ScanMode": "MFT"})"}) {
    EXPECT_EQ(decoded(other), defaultPrefs()) << other;
  }
}

TEST(Prefs, RejectedFilesGiveExactlyTheDefaults) {
  // Unlike a value out of range, a wrong type refuses the whole file, and so do broken JSON and a
  // version other than 3. The Dark theme beside "Version": 2 is therefore lost as well. A missing
  // version is accepted, as the tables above show. The number 1e39 is valid JSON but larger than a
  // float can hold, which ends near 3.4e38.
  const char* rejected[] = {
      R"({"Version": 2, "View": 1, "Theme": "Dark"})",
      R"({"Version": 4, "Theme": "Dark"})",
      R"({"Theme": "Dark", )",
      R"({"View": "1"})",
      R"({"View": 1.5})",
      R"({"Zoom": 1e39})",
      R"({"Compact": 1})",
      R"({"Recent": "a"})",
      R"({"TreeHidden": {"Size": "yes"}})",
      R"([1, 2])",
      "",
  };
  for (const char* text : rejected) {
    EXPECT_FALSE(decodePrefs(text).has_value()) << text;
    TempDir dir;
    writeText(dir.file("settings.json"), text);
    // loadPrefs has no way to report the refusal, so the defaults are all a caller sees.
    EXPECT_EQ(loadPrefs(dir.path()), defaultPrefs()) << text;
  }
}

TEST(Prefs, ByteOrderMarkIsSkipped) {
  const std::string body = R"({"Theme": "Light"})";
  // The three bytes are the UTF-8 byte order mark, which some editors put before the text and
  // which JSON does not allow there.
  EXPECT_EQ(decoded("\xEF\xBB\xBF" + body), decoded(body));
  // Light is not the default, so the line above cannot pass merely because both texts were
  // ignored.
  EXPECT_EQ(decoded(body).Theme, themeMode::light);
}

TEST(Prefs, FileRoundTripsAndWritesTheDocumentedForm) {
  TempDir dir;
  prefs p = defaultPrefs();
  p.Theme = themeMode::dark;
  // No float is exactly 1.1, and printed with full digits it would read 1.10000002. The file must
  // hold the short form that still reads back as the same float.
  p.Zoom = 1.1f;
  p.TreemapPct = 62;
  p.Recent = rememberPath(p.Recent, "/data/<music>", 12);
  // The blanks at both ends are trimmed before the search is stored, as the expected text below
  // shows.
  p.SearchHistory = remember(p.SearchHistory, "  size:>1GB & ext:mkv  ", 15);
  p.FileColumns.Widths = std::map<std::string, float>{{"Size", 80}, {"Name", 300.5f}};
  // U+2028 is a line separator that has to be written as an escape, like the angle brackets and
  // the ampersand above.
  p.TreeHidden["\u2028odd"] = false;
  ASSERT_TRUE(savePrefs(p, dir.path()));
  EXPECT_EQ(loadPrefs(dir.path()), p);

  const std::string text = readText(dir.file("settings.json"));
  // Exactly 17 characters, counting the newline and the comma, so the version is the first key of
  // the file.
  EXPECT_EQ(text.substr(0, 17), "{\n  \"Version\": 3,");
  EXPECT_EQ(text.substr(text.size() - 2), "}\n");
  // Fragments start with a newline and their indent, which fixes the depth of a key as well as its
  // text. Map keys are written in sorted order, so Name precedes Size although Size was given
  // first. GrowthAlert closes the file without a comma.
  for (const char* part : {
           "\n  \"Zoom\": 1.1,\n",
           "\n  \"TreemapPct\": 62,\n",
           "\n  \"Recent\": [\n    \"/data/\\u003cmusic\\u003e\"\n  ],\n",
           "\n  \"SearchHistory\": [\n    \"size:\\u003e1GB \\u0026 ext:mkv\"\n  ],\n",
           "\n  \"Exclusions\": [],\n",
           "\n  \"TreeColumns\": {\n    \"Order\": null,\n    \"Widths\": null\n  },\n",
           "\"Widths\": {\n      \"Name\": 300.5,\n      \"Size\": 80\n    }\n",
           "\n  \"TreeHidden\": {\n    \"% of Scan\": true,\n    \"Allocated\": true,\n    \"Folders\": true,\n    "
           "\"\\u2028odd\": false\n  },\n",
           "\n  \"TreeSort\": {\n    \"Column\": \"Size\",\n    \"Descending\": true\n  },\n",
           "\n  \"GrowthAlert\": 5\n}\n",
       }) {
    EXPECT_NE(text.find(part), std::string::npos) << part << "\nin\n" << text;
  }
  // No temporary file is left beside it.
  size_t entries = 0;
  // The count is all that matters, and the cast to void keeps compilers from warning about the
  // unused variable.
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) entries += 1, (void)e;
  EXPECT_EQ(entries, 1u);
}

TEST(Prefs, UnreadableFilesAreKeptBesideTheNewOne) {
  struct Case {
    const char* name;
    std::string old;
    // True when the old text has to be found again in settings.json.bak after saving.
    bool kept;
  };
  // The first four are files that decodePrefs refuses. Saving over them would destroy settings
  // that a person or a newer program could still read, so they are moved aside. A readable file
  // has been taken over into prefs and needs no copy.
  const Case cases[] = {
      {"broken", R"({"Theme": )", true},
      {"older", R"({"Version": 2, "Theme": "Dark"})", true},
      {"newer", R"({"Version": 4, "Theme": "Dark", "Shiny": true})", true},
      {"wrong type", R"({"Zoom": "big"})", true},
      {"readable", R"({"Theme": "Dark"})", false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    writeText(dir.file("settings.json"), c.old);
    // Follows the usual order of a session: load, change, save. For a refused file the load gives
    // the defaults, and the new file is built on those.
    prefs p = loadPrefs(dir.path());
    p.View = viewMode::ext;
    ASSERT_TRUE(savePrefs(p, dir.path())) << c.name;
    EXPECT_EQ(loadPrefs(dir.path()).View, viewMode::ext) << c.name;
    EXPECT_EQ(std::filesystem::exists(dir.file("settings.json.bak")), c.kept) << c.name;
    if (c.kept) {
      // The backup has to equal the old text byte for byte, even where that is broken JSON.
      EXPECT_EQ(readText(dir.file("settings.json.bak")), c.old) << c.name;
    }
  }
}

TEST(Prefs, ASettingsFileThatIsNoFileIsLeftAsItIs) {
  // Neither waited on (a FIFO without a writer), nor moved aside, nor written into.
  for (const bool viaLink : {false, true}) {
    TempDir dir;
    // In the second round the FIFO has another name and settings.json is a link to it, so the kind
    // of file must be judged at the end of the link.
    const std::string fifo = dir.file(viaLink ? "elsewhere" : "settings.json");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    if (viaLink) std::filesystem::create_symlink(fifo, dir.file("settings.json"));
    // Opening a FIFO for reading normally waits for a writer, so a careless load would hang here
    // instead of failing.
    EXPECT_EQ(loadPrefs(dir.path()), defaultPrefs()) << viaLink;
    prefs p = defaultPrefs();
    p.View = viewMode::ext;
    // Refusing to save is reported to the caller, unlike the load, which quietly gives the
    // defaults.
    EXPECT_FALSE(savePrefs(p, dir.path())) << viaLink;
    // is_fifo follows links, so the one check serves both rounds.
    EXPECT_TRUE(std::filesystem::is_fifo(dir.file("settings.json"))) << viaLink;
    EXPECT_FALSE(std::filesystem::exists(dir.file("settings.json.bak"))) << viaLink;
  }
}

TEST(Prefs, MissingFolderIsCreatedAndNoFolderWritesNothing) {
  TempDir dir;
  // None of the three levels exists yet, so one call has to create all of them.
  const std::string nested = dir.file("a/b/Ostrel");
  ASSERT_TRUE(savePrefs(defaultPrefs(), nested));
  EXPECT_TRUE(std::filesystem::exists(nested + "/settings.json"));
  // An empty folder is what configDir returns when the environment names no place. Saving then
  // counts as done although nothing is written, so callers need no special case.
  EXPECT_TRUE(savePrefs(defaultPrefs(), ""));
  EXPECT_EQ(loadPrefs(""), defaultPrefs());
}

TEST(Prefs, ConfigDirComesFromTheEnvironment) {
  {
    // The variable is taken as it stands, without the "Ostrel" folder that is added below
    // XDG_CONFIG_HOME. It holds only inside these braces.
    testsupport::ScopedEnv env("OSTREL_CONFIG_DIR", "/opt/ostrel-conf");
    EXPECT_EQ(configDir(), "/opt/ostrel-conf");
  }
  testsupport::ScopedEnv none("OSTREL_CONFIG_DIR", nullptr);
  testsupport::ScopedEnv xdg("XDG_CONFIG_HOME", "/xdg");
  EXPECT_EQ(configDir(), "/xdg/Ostrel");
  // Covers the value set two lines above. C++ destroys these objects in reverse order, so the
  // nested changes are undone from the inside out.
  testsupport::ScopedEnv noXdg("XDG_CONFIG_HOME", nullptr);
  testsupport::ScopedEnv noHome("HOME", nullptr);
  EXPECT_EQ(configDir(), "");
}

TEST(Remember, PutsTheItemFirstOnce) {
  using list = std::vector<std::string>;
  struct Case {
    std::optional<list> before;
    const char* item;
    size_t max;
    list after;
    // Chooses rememberPath when true and remember when false. The two differ in when they take
    // items to be the same.
    bool paths;
  };
  // A repeated item moves to the front in its new spelling, so "/b/" takes the place of "/b". With
  // a limit of 3 the new "/d" pushes out the last entry, "/c". A blank item changes nothing, and
  // an unset list counts as empty. Trimming covers Unicode blanks such as U+00A0 and U+3000 too.
  const Case cases[] = {
      {std::nullopt, " /srv ", 12, {"/srv"}, true},
      {list{"/a", "/b"}, "  ", 12, {"/a", "/b"}, true},
      {list{"/a", "/b", "/c"}, "/b", 12, {"/b", "/a", "/c"}, true},
      {list{"/a", "/b", "/c"}, "/b/", 12, {"/b/", "/a", "/c"}, true},
      {list{"/a", "/b", "/c"}, "/d", 3, {"/d", "/a", "/b"}, true},
      // POSIX paths that differ in letter case are two folders.
      {list{"/Data", "/x"}, "/data", 12, {"/data", "/Data", "/x"}, true},
      // Windows paths are the same item in any letter case.
      {list{"C:\\Users\\Ann", "D:\\"}, "c:\\users\\ann", 12, {"c:\\users\\ann", "D:\\"}, true},
      // Typed searches ignore letter case.
      {list{"Size:>1GB", "ext:mkv"}, "size:>1gb", 15, {"size:>1gb", "ext:mkv"}, false},
      {list{"ÄRGER"}, "\u00A0ärger\u3000", 15, {"ärger"}, false},
  };
  for (const Case& c : cases) {
    const list got = c.paths ? rememberPath(c.before, c.item, c.max) : remember(c.before, c.item, c.max);
    EXPECT_EQ(got, c.after) << c.item;
  }
}

}  // namespace
}  // namespace ostrel::desktop
