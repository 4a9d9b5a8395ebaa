/*
 * Checks the command line program at two levels: the count, duration and option functions are
 * called directly, while the rest runs the built binary as a child process. Those runs are judged
 * by exit code, by what reaches standard output and standard error, and by the files left behind.
 * The launch helpers fork, put pipes or a given descriptor in place of the child's standard
 * streams, exec, read until the pipes close and only then reap the child into a Ran. The expected
 * exit codes are 0 for success, 1 for a failed or interrupted run, 2 for a usage error and 3 for a
 * scan with unreadable items. Tests that write files do so in a TempDir, and cases that need root,
 * a second user or FUSE are skipped where those are missing.
 */
#include "cli/cli.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli/options.h"
#include "desktop/help.h"
#include "index/builder.h"
#include "index/snapshotfile.h"
#include "../ntfs/image.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace ostrel::cli {
namespace {

// 999 and 1000 stand on either side of the first comma, and 4294967295 is the largest uint32_t, so
// it gives the longest text the function can return.
TEST(Cli, FmtCount) {
  struct Case {
    uint32_t n;
    const char* want;
  } cases[] = {{0, "0"}, {999, "999"}, {1000, "1,000"}, {1234567, "1,234,567"}, {4294967295u, "4,294,967,295"}};
  for (const auto& c : cases) EXPECT_EQ(fmtCount(c.n), c.want);
}

// The duration is rounded to whole milliseconds before it is split into units, so a carry reaches
// the next unit: 999'500'000 ns becomes 1000 ms and prints as "1s", while 1'234'499'999 ns stays
// at 1234 ms. Fractions lose their trailing zeros (250 ms after 4 minutes is "0.25s"), and once a
// larger unit is shown the smaller ones follow even when zero, as in "1h0m0s".
TEST(Cli, DurationText) {
  using namespace std::chrono;
  struct Case {
    nanoseconds d;
    const char* want;
  } cases[] = {
      {hours(1) + minutes(2) + milliseconds(3500), "1h2m3.5s"},
      {hours(1), "1h0m0s"},
      {minutes(4) + milliseconds(250), "4m0.25s"},
      {seconds(90), "1m30s"},
      {milliseconds(12345), "12.345s"},
      {milliseconds(345), "345ms"},
      {nanoseconds(0), "0s"},
      {nanoseconds(400'000), "0s"},
      {nanoseconds(500'000), "1ms"},  // halves away from zero
      {nanoseconds(999'500'000), "1s"},
      {nanoseconds(1'234'499'999), "1.234s"},
  };
  for (const auto& c : cases) EXPECT_EQ(durationText(c.d), c.want) << c.d.count();
}

TEST(Cli, ParseOptions) {
  // One call mixes the accepted spellings: one or two dashes, a value after "=" or in the next
  // argument, a switch turned off with "=false", and a repeated -exclude that collects its values
  // in order.
  auto p = parseOptions({"-scan", "/x", "-csv=out.csv", "--json", "-exclude", "a", "-exclude=b", "-workers", "12",
                         "-fallback=false", "pos1", "-quiet", "pos2"});
  ASSERT_TRUE(p);
  EXPECT_EQ(p->scan, "/x");
  EXPECT_EQ(p->csv, "out.csv");
  EXPECT_TRUE(p->json);
  EXPECT_EQ(p->exclude, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(p->workers, 12);
  EXPECT_FALSE(p->fallback);
  EXPECT_FALSE(p->quiet);  // parsing stopped at the first positional argument
  EXPECT_EQ(p->positional, (std::vector<std::string>{"pos1", "-quiet", "pos2"}));

  // "--" ends the options and is itself dropped, so the "-scan" behind it is a plain argument and
  // the scan option stays empty.
  auto dd = parseOptions({"-walk", "--", "-scan"});
  ASSERT_TRUE(dd);
  EXPECT_TRUE(dd->walk);
  EXPECT_TRUE(dd->scan.empty());
  EXPECT_EQ(dd->positional, (std::vector<std::string>{"-scan"}));

  EXPECT_TRUE(parseOptions({"-h"})->help);
  EXPECT_TRUE(parseOptions({"--help"})->help);
  // In order: an unknown option, a missing value, a value that is not a number, one that is not a
  // boolean, three dashes, and the helper switch, which the parser itself does not know.
  for (auto bad : std::vector<std::vector<std::string>>{
           {"-nope"}, {"-scan"}, {"-workers", "x"}, {"-json=maybe"}, {"---scan", "x"}, {"--reveal-in-explorer"}}) {
    EXPECT_FALSE(parseOptions(bad)) << bad[0];
  }
}

// --- The binary, run as a subprocess ---

struct Ran {
  // Stays -1 until the child has been reaped. 97, 98 and 99 come from the launch helpers, not from
  // the program: the folder could not be entered, exec failed, the user could not be changed.
  int code = -1;
  std::string out, err;
};

// Reads until end of file or an error and returns what came until then. A pipe reports end of file
// only when every copy of its write end is closed, so callers must close their own copy first or
// this never returns.
std::string slurp(int fd) {
  std::string s;
  char buf[65536];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, size_t(n));
  return s;
}

// Runs the program; uid, when set, is the user the child becomes first;
// noDisplay takes every way to a display away from it.
Ran runOstrel(std::vector<std::string> args, std::optional<uid_t> uid = std::nullopt,
              bool noDisplay = false, const std::string& binary = OSTREL_BINARY) {
  int outp[2], errp[2];
  EXPECT_EQ(pipe(outp), 0);
  EXPECT_EQ(pipe(errp), 0);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(outp[1], 1);
    dup2(errp[1], 2);
    close(outp[0]);
    close(errp[0]);
    // The group goes first, because a process that has given up root may no longer change its
    // group. The test is whether a uid was passed, not whether it is nonzero.
    if (uid && (setgid(*uid) != 0 || setuid(*uid) != 0)) _exit(99);
    if (noDisplay) {
      // Done between fork and exec, so the environment of the test process itself does not change.
      for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) unsetenv(v);
    }
    std::vector<char*> argv{const_cast<char*>(binary.c_str())};
    // args was taken by value, which gives execv the writable strings it asks for; they live until
    // the program image is replaced.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(binary.c_str(), argv.data());
    // Reached only when execv fails. _exit leaves out the exit handlers and the buffered output
    // that the child inherited from the test process, which would otherwise run or appear twice.
    _exit(98);
  }
  // While the parent holds these write ends, the reads below would wait forever even after the
  // child is gone.
  close(outp[1]);
  close(errp[1]);
  Ran r;
  // Both pipes are drained at the same time. Read one after the other, a child that filled the
  // second pipe would block in its write while the parent waited for the end of the first.
  std::thread t([&] { r.err = slurp(errp[0]); });
  r.out = slurp(outp[0]);
  t.join();
  close(outp[0]);
  close(errp[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // Death by a signal is folded into the code as shells do it: SIGINT, number 2, gives 130.
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

struct TempDir {
  fs::path path;
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "ostrel-cli-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs a writable buffer and not a
    // temporary's c_str().
    path = mkdtemp(tmpl.data());
    // mkdtemp makes the folder with mode 0700; the wider mode lets the unprivileged user of some
    // tests enter it.
    fs::permissions(path, fs::perms(0755));
  }
  ~TempDir() {
    std::error_code ec;
    // A test may leave a folder without permissions, which a user other than root could not empty.
    // The mode is restored while the iterator stands on the entry, before it steps inside, so
    // nested folders are reached as well.
    for (auto& e : fs::recursive_directory_iterator(path, ec)) {
      if (e.is_directory(ec)) fs::permissions(e.path(), fs::perms(0755), ec);
    }
    fs::remove_all(path, ec);
  }
};

// A copy of the program that an unprivileged user can run: the build folder
// may be out of its reach (a checkout under /root).
std::string reachableBinary(const TempDir& dir) {
  const fs::path exe = dir.path / "ostrel";
  // The copy keeps the executable bit of the source. dir must outlive every run of the returned
  // path, as its destructor deletes the copy.
  fs::copy_file(OSTREL_BINARY, exe);
  return exe.string();
}

// Replaces what the file held before; n may be 0 for an empty file. Tests rely on the filler being
// 'x' when they check that a file was left alone.
void writeBytes(const fs::path& p, size_t n) {
  std::ofstream f(p, std::ios::binary);
  f << std::string(n, 'x');
}

TEST(CliBinary, HelpAndUsage) {
  const std::string help = desktop::CommandLineHelp() + "\n";
  Ran h = runOstrel({"-h"});
  EXPECT_EQ(h.code, 0);
  EXPECT_EQ(h.out, help);
  EXPECT_EQ(h.err, "");

  Ran bad = runOstrel({"-bogus"});
  EXPECT_EQ(bad.code, 2);
  EXPECT_EQ(bad.out, "");
  EXPECT_TRUE(bad.err.ends_with(help)) << bad.err;
  // Counts the line breaks in front of the help text: the complaint must be exactly one line, with
  // nothing else between it and the help.
  EXPECT_EQ(std::count(bad.err.begin(), bad.err.end() - long(help.size()), '\n'), 1);

  Ran json = runOstrel({"-json"});
  EXPECT_EQ(json.code, 2);
  EXPECT_EQ(json.err, "-csv, -save and -json require -scan <folder>\n");

  // The helper mode: no paths is a usage error, and nothing else runs.
  EXPECT_EQ(runOstrel({"--reveal-in-explorer"}).code, 2);
  // As a later argument it is just an undefined option.
  Ran late = runOstrel({"-walk", "--reveal-in-explorer"});
  // The same switch gave a usage error as the first argument too, but only here is the help text
  // expected after the message.
  EXPECT_EQ(late.code, 2);
  EXPECT_TRUE(late.err.ends_with(help));
}

TEST(CliBinary, DesktopRoadFailsCleanlyWithoutDisplay) {
  // Without -scan the program takes the desktop road, and with the display variables gone it has
  // to end with 1, a failure, and not with 2, a usage error.
  Ran r = runOstrel({"-walk"}, std::nullopt, true);
  EXPECT_EQ(r.code, 1);
#ifdef OSTREL_HEADLESS
  EXPECT_EQ(r.err, "the desktop application is not part of this build; use -scan <folder>\n");
#else
  EXPECT_NE(r.err.find("no display"), std::string::npos) << r.err;
#endif
  EXPECT_TRUE(r.out.empty());
}

TEST(CliBinary, AMissingFolderIsNamed) {
  TempDir d;
  const std::string missing = (d.path / "does" / "not" / "exist").string();
  Ran r = runOstrel({"-scan", missing});
  EXPECT_EQ(r.code, 1);
  // The leading line break demands that the message starts a line of its own after earlier output,
  // and ends_with that nothing follows it.
  EXPECT_TRUE(r.err.ends_with("\nscan failed: " + missing + ": No such file or directory\n")) << r.err;
  EXPECT_EQ(r.out, "");
}

// The number after key, which varies from run to run, replaced by mask.
std::string maskNumber(std::string text, std::string_view key, std::string_view mask) {
  // Only the first occurrence of key counts. With key "elapsed_ms": and mask E, a value of 12
  // becomes E, whatever its number of digits. A missing key returns the text unchanged, so the
  // comparison that follows shows the difference.
  size_t at = text.find(key);
  if (at == std::string::npos) return text;
  size_t from = at + key.size(), to = from;
  while (to < text.size() && std::isdigit(static_cast<unsigned char>(text[to]))) ++to;
  return text.replace(from, to - from, mask);
}

TEST(CliBinary, JsonSummaryGolden) {
  TempDir t;
  fs::path root = t.path / "a<b&c>";
  fs::create_directories(root / "sub");
  fs::create_directories(root / "node_modules");
  writeBytes(root / "f1", 10);
  writeBytes(root / "sub" / "f2", 20);
  // A lone 0xff byte is not valid UTF-8. The file must still be counted, with its 5 bytes.
  writeBytes(root / "\xff.bin", 5);
  writeBytes(root / "node_modules" / "x", 100);
  Ran r = runOstrel({"-scan", root.string(), "-json", "-exclude", "node_modules", "-exclude", "bad\xff"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // Allocated space depends on the file system and elapsed time on the machine, so both are masked
  // before the comparison. The rest is fixed: 10 + 20 + 5 = 35 bytes in 3 files, and one folder,
  // since neither the root nor the excluded one is counted.
  std::string got = maskNumber(maskNumber(r.out, "\"allocated_bytes\": ", "A"), "\"elapsed_ms\": ", "E");
  std::string rootJSON = t.path.string() + "/a\\u003cb\\u0026c\\u003e";
  const std::string want =
      "{\n"
      "  \"allocated_bytes\": A,\n"
      "  \"cancelled\": false,\n"
      "  \"elapsed_ms\": E,\n"
      "  \"engine\": \"Directory scan\",\n"
      "  \"errors\": 0,\n"
      "  \"excluded\": 1,\n"
      "  \"exclusions\": [\n"
      "    \"node_modules\",\n"
      "    \"bad\\ufffd\"\n"
      "  ],\n"
      "  \"fallback\": \"\",\n"
      "  \"files\": 3,\n"
      "  \"folders\": 1,\n"
      "  \"hard_link_aliases\": 0,\n"
      "  \"issues\": null,\n"
      "  \"logical_bytes\": 35,\n"
      "  \"root\": \"" + rootJSON + "\",\n"
      "  \"skipped_links\": 0\n"
      "}\n";
  EXPECT_EQ(got, want);

  // With no exclusions the node_modules folder and its 100-byte file come back: 3 + 1 files, 1 + 1
  // folders, 35 + 100 = 135 bytes.
  Ran plain = runOstrel({"-scan", root.string()});
  EXPECT_EQ(plain.code, 0);
  EXPECT_EQ(plain.out, "");
  EXPECT_NE(plain.err.find("Scanning " + root.string() + "...\n"), std::string::npos);
  EXPECT_NE(plain.err.find("4 files, 2 folders, 135 bytes logical, "), std::string::npos) << plain.err;
  EXPECT_NE(plain.err.find("(Directory scan)\n"), std::string::npos);
  EXPECT_EQ(runOstrel({"-scan", root.string(), "-quiet"}).err, "");
}

TEST(CliBinary, CsvAndSnapshotReadBack) {
  TempDir t;
  fs::path root = t.path / "tree";
  fs::create_directories(root / "d");
  // The comma in the name forces the CSV writer to put the path in quotes.
  writeBytes(root / "d" / "x,y.txt", 7);
  writeBytes(root / "plain", 3);
  fs::path csv = t.path / "out.csv", snap = t.path / "out.ostrel";
  Ran r = runOstrel({"-scan", root.string(), "-csv", csv.string(), "-save", snap.string()});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("Wrote " + csv.string() + "\n"), std::string::npos);
  EXPECT_NE(r.err.find("Saved " + snap.string() + "\n"), std::string::npos);

  std::ifstream f(csv);
  std::string header, line;
  std::getline(f, header);
  EXPECT_EQ(header, "Path,Type,Size,Allocated,Files,Folders,Modified,Shared,Incomplete");
  std::vector<std::string> lines;
  while (std::getline(f, line)) lines.push_back(line);
  // The header has already been taken off, which leaves one line each for the root, d, the file in
  // d and plain.
  EXPECT_EQ(lines.size(), 4u);
  bool quoted = false;
  // rfind with position 0 can match only at the start, which makes it a prefix test.
  for (auto& l : lines) quoted |= l.rfind("\"" + (root / "d" / "x,y.txt").string() + "\",", 0) == 0;
  EXPECT_TRUE(quoted);

  auto loaded = index::LoadSnapshot({}, snap.string());
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(loaded->Root, root.string());
  EXPECT_EQ(loaded->Nodes.size(), 4u);
  // The first node is the root and carries the totals of its tree: 7 + 3 bytes in 2 files.
  EXPECT_EQ(loaded->Nodes[0].Size, 10u);
  EXPECT_EQ(loaded->Nodes[0].Files, 2u);
}

TEST(CliBinary, CsvToStdoutLeavesItInPlace) {
  TempDir t;
  writeBytes(t.path / "f", 1);
  Ran r = runOstrel({"-scan", t.path.string(), "-quiet", "-csv", "/dev/stdout"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(r.out.rfind("Path,Type,Size", 0) == 0) << r.out;
  struct stat st{};
  // lstat looks at the link and does not follow it. An export that wrote a new file and renamed it
  // over the target would leave a regular file here, and as root it would have damaged the
  // machine's own /dev.
  ASSERT_EQ(lstat("/dev/stdout", &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_TRUE(fs::exists("/dev/null"));
}

TEST(CliBinary, CsvThroughLinkKeepsTheLink) {
  TempDir t;
  writeBytes(t.path / "f", 1);
  fs::path real = t.path / "real.csv", link = t.path / "link.csv";
  writeBytes(real, 3);
  fs::create_symlink(real, link);
  Ran r = runOstrel({"-scan", t.path.string(), "-quiet", "-csv", link.string()});
  ASSERT_EQ(r.code, 0) << r.err;
  // Both halves matter: the link is still a link, and the header read from real.csv shows that the
  // export replaced the 3 old bytes of the file behind it.
  EXPECT_TRUE(fs::is_symlink(link));
  std::ifstream f(real);
  std::string header;
  std::getline(f, header);
  EXPECT_EQ(header, "Path,Type,Size,Allocated,Files,Folders,Modified,Shared,Incomplete");

  // A link whose file does not exist yet gets that file, and stays a link.
  fs::path dangling = t.path / "later.csv";
  // The target is relative, so it counts from the folder of the link and not from the current
  // folder of the program; the new file must appear in t.path.
  fs::create_symlink("made-later.csv", dangling);
  Ran d = runOstrel({"-scan", t.path.string(), "-quiet", "-csv", dangling.string()});
  ASSERT_EQ(d.code, 0) << d.err;
  EXPECT_TRUE(fs::is_symlink(dangling));
  EXPECT_TRUE(fs::is_regular_file(t.path / "made-later.csv"));
}

TEST(CliBinary, UnreadableFoldersExitThree) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the scan as an unprivileged user";
  TempDir t;
  fs::create_directories(t.path / "open");
  writeBytes(t.path / "open" / "f", 1);
  fs::create_directories(t.path / "locked");
  writeBytes(t.path / "locked" / "g", 1);
  // Root ignores permission bits, so the locked folder counts as unreadable only because the scan
  // below runs as user 65534.
  fs::permissions(t.path / "locked", fs::perms::none);
  TempDir bin;
  const std::string exe = reachableBinary(bin);
  Ran r = runOstrel({"-scan", t.path.string()}, uid_t(65534), false, exe);
  // Exec failed for that user, which says something about the machine and nothing about the scan,
  // so the test is skipped rather than failed.
  if (r.code == 98) GTEST_SKIP() << "user 65534 cannot run " << exe;
  EXPECT_EQ(r.code, 3) << r.err;
  EXPECT_NE(r.err.find("1 item could not be read; totals are incomplete.\n"), std::string::npos) << r.err;
  // -quiet takes away the warning but not the exit code, which is then the only sign that the
  // totals are incomplete.
  Ran q = runOstrel({"-scan", t.path.string(), "-quiet"}, uid_t(65534), false, exe);
  EXPECT_EQ(q.code, 3);
  EXPECT_EQ(q.err, "");
}

// A signal ignored by whoever started the tests stays ignored across exec.
void defaultSignals() {
  // Must run in the child between fork and exec, so that the test process keeps its own settings.
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) signal(sig, SIG_DFL);
}

// A tree large enough that the walk is still running when SIGINT arrives.
void bigTree(const fs::path& root, int folders, int files) {
  // The callers ask for 400 folders of 500 files, which makes 200,000 empty files; the time goes
  // into the number of entries, not into data.
  for (int d = 0; d < folders; ++d) {
    fs::path dir = root / ("d" + std::to_string(d));
    fs::create_directory(dir);
    for (int i = 0; i < files; ++i) {
      int fd = open((dir / ("f" + std::to_string(i))).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
      close(fd);
    }
  }
}

Ran interrupted(const std::vector<std::string>& extra, const fs::path& root, int sig = SIGINT) {
  int errp[2], outp[2];
  EXPECT_EQ(pipe(errp), 0);
  EXPECT_EQ(pipe(outp), 0);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(outp[1], 1);
    dup2(errp[1], 2);
    close(errp[0]);
    close(outp[0]);
    defaultSignals();
    // A single worker keeps the walk slow enough for the signal to land in the middle of it.
    std::vector<std::string> args{"-scan", root.string(), "-workers", "1"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv{const_cast<char*>(OSTREL_BINARY)};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(OSTREL_BINARY, argv.data());
    _exit(98);
  }
  close(errp[1]);
  close(outp[1]);
  Ran r;
  // Interrupt once the program has taken over SIGINT (blocked in its main thread).
  for (int i = 0; i < 5000; ++i) {
    // Read afresh on each turn, about once a millisecond for up to 5000 turns; after that the
    // signal is sent even if the block was never seen. A signal sent too early would simply kill
    // the program before it could report partial results.
    std::ifstream st("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    bool blocked = false;
    while (std::getline(st, line)) {
      // The value is a hexadecimal mask in which signal n has bit n - 1, so SIGINT, number 2, is
      // 0x2. "SigBlk:" is 7 characters long, and stoull skips the tab after it. SIGINT's bit is
      // the one watched even when sig is another signal.
      if (line.rfind("SigBlk:", 0) == 0) blocked = (std::stoull(line.substr(7), nullptr, 16) & (1ull << (SIGINT - 1))) != 0;
    }
    if (blocked) break;
    usleep(1000);
  }
  kill(pid, sig);
  // The pipes are read one after the other here, so what the program writes to standard output
  // must fit into its pipe until standard error closes.
  r.err += slurp(errp[0]);
  r.out = slurp(outp[0]);
  close(errp[0]);
  close(outp[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

TEST(CliBinary, InterruptGivesPartialResultsAndKeepsEarlierCsv) {
  TempDir t;
  fs::path root = t.path / "big";
  fs::create_directory(root);
  bigTree(root, 400, 500);
  Ran r = interrupted({}, root);
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_NE(r.err.find(" files, "), std::string::npos) << r.err;  // the summary still comes
  EXPECT_TRUE(r.err.ends_with("scan interrupted; results are partial\n")) << r.err;

  fs::path csv = t.path / "keep.csv";
  {
    std::ofstream f(csv);
    f << "earlier\n";
  }
  Ran c = interrupted({"-csv", csv.string()}, root);
  EXPECT_EQ(c.code, 1);
  EXPECT_NE(c.err.find("CSV export failed: interrupted\n"), std::string::npos) << c.err;
  std::ifstream f(csv);
  std::stringstream body;
  body << f.rdbuf();
  // The old content must survive whole: an interrupted export may neither empty the target nor
  // leave a partial list in it.
  EXPECT_EQ(body.str(), "earlier\n");
  // With position 0 the result is npos exactly when the name does not begin with the prefix, so no
  // temporary export file is left beside the target.
  for (auto& e : fs::directory_iterator(t.path)) EXPECT_EQ(e.path().filename().string().rfind(".ostrel-export-", 0), std::string::npos);

  Ran j = interrupted({"-json"}, root);
  EXPECT_EQ(j.code, 1);
  // The JSON summary is still written after an interrupt, and says itself that the scan was cut
  // short.
  EXPECT_NE(j.out.find("\"cancelled\": true"), std::string::npos);
}

TEST(CliBinary, TerminateAndHangUpAreTakenLikeAnInterrupt) {
  TempDir t;
  fs::path root = t.path / "big";
  fs::create_directory(root);
  bigTree(root, 400, 500);
  fs::path csv = t.path / "keep.csv", snap = t.path / "keep.ostrel";
  for (int sig : {SIGTERM, SIGHUP}) {
    // Two signals and two outputs give four runs over the same tree. The target is written again
    // before each, so damage done by one run cannot hide in the next.
    for (const fs::path& out : {csv, snap}) {
      {
        std::ofstream f(out);
        f << "earlier\n";
      }
      const std::string option = out == csv ? "-csv" : "-save";
      Ran r = interrupted({option, out.string()}, root, sig);
      EXPECT_EQ(r.code, 1) << sig << option << r.err;
      EXPECT_TRUE(r.err.ends_with("interrupted\n")) << sig << option << r.err;
      std::ifstream f(out);
      std::stringstream body;
      body << f.rdbuf();
      EXPECT_EQ(body.str(), "earlier\n") << sig << option;
    }
  }
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(t.path)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  // The folder is listed in no fixed order, hence the sort. Comparing the complete list catches a
  // leftover temporary file under whatever name.
  EXPECT_EQ(names, (std::vector<std::string>{"big", "keep.csv", "keep.ostrel"}));
}

// Runs the program with the given standard output, in cwd when given;
// standard error comes back.
Ran runWithStdout(const std::vector<std::string>& args, int outFd, const std::string& cwd = "") {
  int errp[2];
  EXPECT_EQ(pipe(errp), 0);
  pid_t pid = fork();
  if (pid == 0) {
    // The child shares the open file of outFd, with its offset and its append mode, just as with a
    // shell redirection.
    dup2(outFd, 1);
    dup2(errp[1], 2);
    close(errp[0]);
    // An ignored SIGPIPE would be inherited across exec. With the default in place, a program that
    // does nothing about it is killed by a write to a closed pipe.
    signal(SIGPIPE, SIG_DFL);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(97);
    // args is const while execv wants writable strings, so the child passes pointers into its own
    // copy.
    std::vector<std::string> copy = args;
    std::vector<char*> argv{const_cast<char*>(OSTREL_BINARY)};
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(OSTREL_BINARY, argv.data());
    _exit(98);
  }
  close(errp[1]);
  Ran r;
  // Only standard error is read. When outFd is a pipe, the caller must see to its read end, or a
  // long output would block the child.
  r.err = slurp(errp[0]);
  close(errp[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

// A file that is missing or cannot be opened gives an empty string, so compare with expected text
// rather than test for emptiness.
std::string contentOf(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream body;
  body << f.rdbuf();
  return body.str();
}

TEST(CliBinary, CsvToARedirectedStdoutAppendsToItsFile) {
  TempDir t;
  fs::create_directory(t.path / "tree");
  writeBytes(t.path / "tree" / "f", 1);
  const fs::path log = t.path / "app.log";
  {
    std::ofstream f(log);
    f << "earlier\n";
  }
  struct stat before {};
  ASSERT_EQ(stat(log.c_str(), &before), 0);
  // As the shell opens it for ">>".
  const int fd = open(log.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  Ran r = runWithStdout({"-scan", (t.path / "tree").string(), "-json", "-csv", "/dev/stdout"}, fd);
  close(fd);
  EXPECT_EQ(r.code, 0) << r.err;
  const std::string body = contentOf(log);
  EXPECT_TRUE(body.starts_with("earlier\nPath,Type,Size,")) << body;
  EXPECT_NE(body.find("\n{\n  \"allocated_bytes\""), std::string::npos) << body;  // -json after it, same file
  EXPECT_TRUE(body.ends_with("}\n"));
  struct stat after {};
  ASSERT_EQ(stat(log.c_str(), &after), 0);
  // The same inode shows that the export wrote into the open log and did not put a new file in its
  // place.
  EXPECT_EQ(after.st_ino, before.st_ino);
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(t.path)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"app.log", "tree"}));
}

TEST(CliBinary, EveryPathToARedirectedStdoutAppendsToItsFile) {
  TempDir t;
  fs::create_directory(t.path / "tree");
  writeBytes(t.path / "tree" / "f", 1);
  const fs::path log = t.path / "app.log";
  writeBytes(log, 0);
  // The second name raises the link count to 2. Replacing app.log by a rename would give it a new
  // inode and a count of 1, and both are checked after each case.
  fs::create_hard_link(log, t.path / "hard.log");
  struct stat before {};
  ASSERT_EQ(stat(log.c_str(), &before), 0);
  // The first six cases are other spellings of standard output, one of them relative to /dev. The
  // last two name the log file itself, once by its own name and once by its hard link, so
  // comparing path texts would not be enough to recognise it.
  struct Case {
    std::string cwd, csv;
  } cases[] = {
      {"", "/dev//stdout"},
      {"", "/dev/./stdout"},
      {"", "/dev/fd//1"},
      {"", "/proc/thread-self/fd/1"},
      {"", "/proc/self/../self/fd/1"},
      {"/dev", "stdout"},
      {t.path.string(), "app.log"},
      {"", (t.path / "hard.log").string()},
  };
  for (const Case& c : cases) {
    {
      // Opening for output empties the file but keeps its inode, so the values in before hold for
      // all cases.
      std::ofstream f(log);
      f << "earlier\n";
    }
    // As the shell opens it for ">>".
    const int fd = open(log.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    Ran r = runWithStdout({"-scan", (t.path / "tree").string(), "-quiet", "-csv", c.csv}, fd, c.cwd);
    close(fd);
    EXPECT_EQ(r.code, 0) << c.csv << ": " << r.err;
    EXPECT_TRUE(contentOf(log).starts_with("earlier\nPath,Type,Size,")) << c.csv << ": " << contentOf(log);
    struct stat after {};
    ASSERT_EQ(stat(log.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << c.csv;
    EXPECT_EQ(after.st_nlink, 2u) << c.csv;
  }
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(t.path)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"app.log", "hard.log", "tree"}));
}

TEST(CliBinary, AClosedPipeIsAWriteErrorOfThatOutput) {
  TempDir t;
  fs::create_directory(t.path / "tree");
  writeBytes(t.path / "tree" / "f", 1);
  const fs::path snap = t.path / "k.ostrel";
  struct Case {
    std::vector<std::string> args;
    std::string err;
    bool saved;  // the other output is still written
  } cases[] = {
      {{"-csv", "/dev/stdout", "-save", snap.string()}, "CSV export failed: write error on /dev/stdout: Broken pipe\n",
       true},
      {{"-save", "/dev/stdout"}, "saving the scan failed: write error on /dev/stdout: Broken pipe\n", false},
      {{"-json"}, "writing the JSON summary failed: write error on standard output: Broken pipe\n", false},
  };
  for (const Case& c : cases) {
    // A snapshot from an earlier case would make the check for its existence meaningless.
    fs::remove(snap);
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    close(p[0]);  // as "| head -c 100" once head has what it wants
    std::vector<std::string> args{"-scan", (t.path / "tree").string(), "-quiet"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Ran r = runWithStdout(args, p[1]);
    close(p[1]);
    EXPECT_EQ(r.code, 1) << c.err;
    // The whole text is compared: with -quiet the one failure line is all that may appear. An exit
    // code of 1 also rules out death by SIGPIPE, which would show up as 141.
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(fs::exists(snap), c.saved) << c.err;
    if (c.saved) {
      auto loaded = index::LoadSnapshot({}, snap.string());
      EXPECT_TRUE(loaded) << loaded.error().message();
    }
  }
}

TEST(CliBinary, SaveKeepsTargetsThatAreNotRegularFiles) {
  TempDir t;
  fs::create_directory(t.path / "tree");
  writeBytes(t.path / "tree" / "f", 1);
  const bool root = geteuid() == 0;
  if (root) {
    // On Linux these numbers are the null device, which takes everything, and the full device,
    // which refuses each write for lack of space. Making such nodes needs root, so their cases are
    // left out otherwise.
    ASSERT_EQ(mknod((t.path / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
    ASSERT_EQ(mknod((t.path / "full").c_str(), S_IFCHR | 0666, makedev(1, 7)), 0);
    fs::create_symlink("null", t.path / "to-null");
  }
  ASSERT_EQ(mkfifo((t.path / "fifo").c_str(), 0644), 0);
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sockPath = (t.path / "sock").string();
  // The path in a socket address has a small fixed size, and the copy below takes the terminating
  // zero along.
  ASSERT_LT(sockPath.size(), sizeof addr.sun_path);
  std::memcpy(addr.sun_path, sockPath.c_str(), sockPath.size() + 1);
  // bind creates the socket file. It cannot be opened for writing like a file, so the save has to
  // fail and the socket has to stay.
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  writeBytes(t.path / "real.ostrel", 3);
  fs::create_symlink("real.ostrel", t.path / "to-real");

  std::string fromFifo;
  // Opening a FIFO for reading blocks until a writer comes, so the reader needs its own thread and
  // must be started before the case that saves into it.
  std::thread reader([&] {
    int fd = open((t.path / "fifo").c_str(), O_RDONLY | O_CLOEXEC);
    fromFifo = slurp(fd);
    close(fd);
  });
  struct Case {
    const char* name;
    bool needsRoot;
    int code;
  } cases[] = {{"fifo", false, 0}, {"sock", false, 1}, {"to-real", false, 0},
               {"null", true, 0},  {"full", true, 1},  {"to-null", true, 0}};
  for (const Case& c : cases) {
    if (c.needsRoot && !root) continue;
    const fs::path target = t.path / c.name;
    // symlink_status does not follow links, so for to-real and to-null the type that must survive
    // is the link itself.
    const auto type = fs::symlink_status(target).type();
    Ran r = runOstrel({"-scan", (t.path / "tree").string(), "-quiet", "-save", target.string()});
    EXPECT_EQ(r.code, c.code) << c.name << ": " << r.err;
    if (c.code != 0) {
      EXPECT_TRUE(r.err.starts_with("saving the scan failed: ")) << c.name << ": " << r.err;
    }
    EXPECT_EQ(fs::symlink_status(target).type(), type) << c.name;
  }
  // A reader still waiting for a writer (the case failed) gets one, and ends.
  if (int w = open((t.path / "fifo").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC); w >= 0) close(w);
  // fromFifo belongs to the reader thread until it has been joined; it may be looked at only after
  // this.
  reader.join();
  EXPECT_TRUE(fromFifo.starts_with("\x1f\x8b")) << "a gzip member";
  // The save through to-real must have replaced the 3 filler bytes of real.ostrel with a snapshot
  // that loads.
  auto loaded = index::LoadSnapshot({}, (t.path / "real.ostrel").string());
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(loaded->Root, (t.path / "tree").string());
  close(sock);
}

TEST(CliBinary, CsvAndSaveOfOneFileAreRefused) {
  TempDir t;
  fs::create_directory(t.path / "tree");
  writeBytes(t.path / "tree" / "f", 1);
  const fs::path existing = t.path / "both.out";
  writeBytes(existing, 4);
  fs::create_symlink("both.out", t.path / "link.out");
  fs::create_hard_link(existing, t.path / "hard.out");
  fs::create_symlink("not-yet.out", t.path / "dangling.out");
  // The pairs meet in different ways: the same path, a symbolic link, a hard link, a file not made
  // yet that is spelled with "..", a dangling link and its target, and two names of standard
  // output. Neither equal texts nor an existing file can be presumed.
  struct Case {
    std::string csv, save;
  } cases[] = {
      {existing.string(), existing.string()},
      {existing.string(), (t.path / "link.out").string()},
      {(t.path / "hard.out").string(), existing.string()},
      {(t.path / "new.out").string(), (t.path / "tree" / ".." / "new.out").string()},
      {(t.path / "dangling.out").string(), (t.path / "not-yet.out").string()},
      {"/dev/stdout", "/dev/fd/1"},
  };
  for (const Case& c : cases) {
    Ran r = runOstrel({"-scan", (t.path / "tree").string(), "-csv", c.csv, "-save", c.save});
    EXPECT_EQ(r.code, 2) << c.csv << " " << c.save;
    // Without -quiet a scan announces itself on standard error, so this exact text also shows that
    // the pair is refused before any scanning.
    EXPECT_EQ(r.err, "-csv and -save name the same file\n");
  }
  EXPECT_EQ(contentOf(existing), "xxxx");
  EXPECT_FALSE(fs::exists(t.path / "new.out"));
  EXPECT_FALSE(fs::exists(t.path / "not-yet.out"));
  // The counterpart: two different new files in one folder must be accepted.
  Ran two = runOstrel({"-scan", (t.path / "tree").string(), "-quiet", "-csv", (t.path / "a.csv").string(), "-save",
                       (t.path / "a.ostrel").string()});
  EXPECT_EQ(two.code, 0) << two.err;
}

// An NTFS image mounted with ignore_case, which takes case variants of a
// name as one; why() says what was missing when it could not be made.
class CaseBlindVolume {
 public:
  // Each early return leaves a reason in why_; an empty why_ means that the image is mounted. The
  // caller has to check why() before using mnt(), which may not even exist otherwise.
  explicit CaseBlindVolume(const fs::path& dir) : mnt_(dir / "mnt") {
    const fs::path image = dir / "vol.img";
    if (why_ = ntfs::testing::makeNtfs(image, 16 << 20); !why_.empty()) return;
    // Only the low-level variant of ntfs-3g knows ignore_case.
    const std::string program = ntfs::testing::findProgram("lowntfs-3g");
    if (program.empty()) {
      why_ = "lowntfs-3g not found";
      return;
    }
    if (access("/dev/fuse", R_OK | W_OK) != 0) {
      why_ = "/dev/fuse is not available";
      return;
    }
    fs::create_directory(mnt_);
    // no_detach keeps the file system process in the foreground as a direct child, so pid_ can be
    // waited for and signalled.
    pid_ = ntfs::testing::spawn({program, "-o", "no_detach,ignore_case", image.string(), mnt_.string()});
    if (pid_ < 0) {
      why_ = "lowntfs-3g could not be started";
      return;
    }
    for (int i = 0; i < 2000; ++i) {  // up to 20 s on a loaded machine
      // The mount appears some time after the process has started. Matching the source against the
      // image tells it apart from whatever file system the folder was already on.
      auto m = ntfs::mountAt(mnt_.string());
      if (m && m->source == image.string()) return;
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        // The process has just been reaped, so its number must not be waited for or signalled
        // again by the destructor.
        pid_ = -1;
        why_ = "lowntfs-3g did not mount the image (no FUSE here?)";
        return;
      }
      usleep(10000);
    }
    // pid_ stays set after a timeout, and the destructor then ends the process that is still
    // running.
    why_ = "lowntfs-3g mount timed out";
  }
  ~CaseBlindVolume() {
    if (pid_ < 0) return;
    // Unmounting lets the process finish by itself; a busy mount is detached instead, so that
    // cleaning up the folder does not stumble over it. When the mount never came about there is
    // nothing to unmount and the process gets a signal. Either way it is reaped at the end.
    if (why_.empty() && umount2(mnt_.c_str(), 0) != 0) umount2(mnt_.c_str(), MNT_DETACH);
    if (!why_.empty()) kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  // A copy would unmount the volume and wait for the process a second time.
  CaseBlindVolume(const CaseBlindVolume&) = delete;
  CaseBlindVolume& operator=(const CaseBlindVolume&) = delete;
  const fs::path& mnt() const { return mnt_; }
  const std::string& why() const { return why_; }

 private:
  fs::path mnt_;
  pid_t pid_ = -1;
  std::string why_;
};

TEST(CliBinary, CsvAndSaveOfOneNameOnACaseBlindVolumeAreRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to mount an NTFS image";
  TempDir t;
  fs::create_directory(t.path / "tree");
  writeBytes(t.path / "tree" / "f", 1);
  // Declared after t and therefore destroyed before it: the volume is unmounted before TempDir
  // deletes the folder that holds the image and the mount point.
  CaseBlindVolume vol(t.path);
  if (!vol.why().empty()) GTEST_SKIP() << vol.why();
  const fs::path& m = vol.mnt();
  Ran r = runOstrel({"-scan", (t.path / "tree").string(), "-csv", (m / "OUT.x").string(), "-save",
                     (m / "out.x").string()});
  EXPECT_EQ(r.code, 2) << r.err;
  EXPECT_EQ(r.err, "-csv and -save name the same file\n");
  EXPECT_TRUE(fs::is_empty(m)) << "nothing is left of the comparison";

  Ran two = runOstrel({"-scan", (t.path / "tree").string(), "-quiet", "-csv", (m / "OUT.csv").string(), "-save",
                       (m / "out.ostrel").string()});
  EXPECT_EQ(two.code, 0) << two.err;
  // Written as OUT.csv and read back as out.csv, which confirms that the volume really ignores
  // case; otherwise the refusal above would prove little.
  EXPECT_TRUE(contentOf(m / "out.csv").starts_with("Path,Type,Size,"));
  auto loaded = index::LoadSnapshot({}, (m / "OUT.ostrel").string());
  EXPECT_TRUE(loaded) << loaded.error().message();
}

TEST(CliBinary, CsvIntoALockedFolderRewritesAWritableFile) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the scan as an unprivileged user";
  TempDir t;
  fs::create_directory(t.path / "tree");
  writeBytes(t.path / "tree" / "f", 1);
  const fs::path csv = t.path / "mine.csv";
  writeBytes(csv, 3);
  // The file now belongs to the unprivileged user while the folder, with mode 0755, still belongs
  // to root. That user cannot create a temporary file beside the target or rename one over it, so
  // the export has to write into the file itself.
  ASSERT_EQ(chown(csv.c_str(), 65534, 65534), 0);
  TempDir bin;
  const std::string exe = reachableBinary(bin);
  Ran r = runOstrel({"-scan", (t.path / "tree").string(), "-quiet", "-csv", csv.string()}, uid_t(65534), false, exe);
  if (r.code == 98) GTEST_SKIP() << "user 65534 cannot run " << exe;
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(contentOf(csv).starts_with("Path,Type,Size,")) << contentOf(csv);
}

// Waits until err shows text, reading what comes.
bool waitFor(int fd, std::string& err, std::string_view text) {
  char buf[4096];
  // The search covers all the text collected so far, so a match split between two reads is still
  // found. False means that the pipe ended or failed first; err then holds what had come, for the
  // failure message.
  while (err.find(text) == std::string::npos) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return false;
    err.append(buf, size_t(n));
  }
  return true;
}

TEST(CliBinary, AnInterruptStopsAWaitForAReaderAndASecondOneEndsTheProgram) {
  TempDir t;
  fs::create_directory(t.path / "tree");
  // The names alone are 28 characters long, so 3000 of them make 84,000 bytes, more than the
  // 65,536 a Linux pipe holds by default. The CSV therefore cannot fit into the unread pipe of the
  // second part.
  for (int i = 0; i < 3000; ++i) writeBytes(t.path / "tree" / fmt::format("file-with-a-long-name-{:06}", i), 0);
  const fs::path fifo = t.path / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);

  // A FIFO that never gets a reader: one interrupt ends the wait.
  {
    int errp[2];
    ASSERT_EQ(pipe(errp), 0);
    const int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    pid_t pid = fork();
    if (pid == 0) {
      dup2(devnull, 1);
      dup2(errp[1], 2);
      close(errp[0]);
      defaultSignals();
      std::string scanArg = (t.path / "tree").string(), csvArg = fifo.string();
      std::vector<char*> argv{const_cast<char*>(OSTREL_BINARY), const_cast<char*>("-scan"), scanArg.data(),
                              const_cast<char*>("-csv"), csvArg.data(), nullptr};
      execv(OSTREL_BINARY, argv.data());
      _exit(98);
    }
    close(errp[1]);
    close(devnull);
    std::string err;
    ASSERT_TRUE(waitFor(errp[0], err, " files, ")) << err;  // the scan is done; the export waits
    // Gives the program time to get from its summary to the wait on the FIFO, so that the signal
    // meets the wait and not the step before it.
    usleep(200000);
    kill(pid, SIGINT);
    err += slurp(errp[0]);
    close(errp[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_TRUE(err.ends_with("CSV export failed: interrupted\n")) << err;
    // The interrupted export must leave the FIFO in place, neither removed nor replaced by a file.
    EXPECT_EQ(fs::symlink_status(fifo).type(), fs::file_type::fifo);
  }

  // Standard output is a pipe nobody reads: the write blocks in the
  // caller's descriptor, and a second interrupt ends the program.
  {
    int outp[2], errp[2];
    ASSERT_EQ(pipe(outp), 0);
    ASSERT_EQ(pipe(errp), 0);
    pid_t pid = fork();
    if (pid == 0) {
      dup2(outp[1], 1);
      dup2(errp[1], 2);
      close(outp[0]);
      close(errp[0]);
      defaultSignals();
      std::string scanArg = (t.path / "tree").string();
      std::vector<char*> argv{const_cast<char*>(OSTREL_BINARY), const_cast<char*>("-scan"), scanArg.data(),
                              const_cast<char*>("-csv"), const_cast<char*>("/dev/stdout"), nullptr};
      execv(OSTREL_BINARY, argv.data());
      _exit(98);
    }
    close(outp[1]);
    close(errp[1]);
    std::string err;
    ASSERT_TRUE(waitFor(errp[0], err, " files, ")) << err;
    // Until the pipe is full.
    for (int i = 0, queued = 0, last = -1; i < 500 && (queued != last || queued == 0); ++i) {
      // FIONREAD reports the bytes waiting in the pipe. Two equal readings 20 ms apart, other than
      // zero, mean that the writer is stuck; after 500 turns, about 10 seconds, the test goes on
      // regardless.
      last = queued;
      usleep(20000);
      ioctl(outp[0], FIONREAD, &queued);
    }
    kill(pid, SIGINT);
    // The pause keeps the two signals apart. Sent back to back, the second could merge with the
    // first while that is still pending, and the program would see only one.
    usleep(200000);
    kill(pid, SIGINT);
    int status = 0;
    waitpid(pid, &status, 0);
    close(outp[0]);
    close(errp[0]);
    // The program must die of SIGINT itself, as a shell expects of an interrupted command, and not
    // exit with a code of its own. Nothing was read from outp before this, so the write could not
    // finish in the meantime.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
  }
}

}  // namespace
}  // namespace ostrel::cli
