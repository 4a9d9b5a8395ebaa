#include "cli/cli.h"

#include <fcntl.h>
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

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace ostrel::cli {
namespace {

TEST(Cli, FmtCount) {
  struct Case {
    uint32_t n;
    const char* want;
  } cases[] = {{0, "0"}, {999, "999"}, {1000, "1,000"}, {1234567, "1,234,567"}, {4294967295u, "4,294,967,295"}};
  for (const auto& c : cases) EXPECT_EQ(fmtCount(c.n), c.want);
}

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

  auto dd = parseOptions({"-walk", "--", "-scan"});
  ASSERT_TRUE(dd);
  EXPECT_TRUE(dd->walk);
  EXPECT_TRUE(dd->scan.empty());
  EXPECT_EQ(dd->positional, (std::vector<std::string>{"-scan"}));

  EXPECT_TRUE(parseOptions({"-h"})->help);
  EXPECT_TRUE(parseOptions({"--help"})->help);
  for (auto bad : std::vector<std::vector<std::string>>{
           {"-nope"}, {"-scan"}, {"-workers", "x"}, {"-json=maybe"}, {"---scan", "x"}, {"--reveal-in-explorer"}}) {
    EXPECT_FALSE(parseOptions(bad)) << bad[0];
  }
}

// --- The binary, run as a subprocess ---

struct Ran {
  int code = -1;
  std::string out, err;
};

std::string slurp(int fd) {
  std::string s;
  char buf[65536];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, size_t(n));
  return s;
}

// Runs the program; uid, when set, is the user the child becomes first.
Ran runOstrel(std::vector<std::string> args, std::optional<uid_t> uid = std::nullopt,
              const std::string& binary = OSTREL_BINARY) {
  int outp[2], errp[2];
  EXPECT_EQ(pipe(outp), 0);
  EXPECT_EQ(pipe(errp), 0);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(outp[1], 1);
    dup2(errp[1], 2);
    close(outp[0]);
    close(errp[0]);
    if (uid && (setgid(*uid) != 0 || setuid(*uid) != 0)) _exit(99);
    std::vector<char*> argv{const_cast<char*>(binary.c_str())};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(binary.c_str(), argv.data());
    _exit(98);
  }
  close(outp[1]);
  close(errp[1]);
  Ran r;
  std::thread t([&] { r.err = slurp(errp[0]); });
  r.out = slurp(outp[0]);
  t.join();
  close(outp[0]);
  close(errp[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

struct TempDir {
  fs::path path;
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "ostrel-cli-XXXXXX").string();
    path = mkdtemp(tmpl.data());
    fs::permissions(path, fs::perms(0755));
  }
  ~TempDir() {
    std::error_code ec;
    for (auto& e : fs::recursive_directory_iterator(path, ec)) {
      if (e.is_directory(ec)) fs::permissions(e.path(), fs::perms(0755), ec);
    }
    fs::remove_all(path, ec);
  }
};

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
  EXPECT_EQ(std::count(bad.err.begin(), bad.err.end() - long(help.size()), '\n'), 1);

  Ran json = runOstrel({"-json"});
  EXPECT_EQ(json.code, 2);
  EXPECT_EQ(json.err, "-csv, -save and -json require -scan <folder>\n");

  // The helper mode: no paths is a usage error, and nothing else runs.
  EXPECT_EQ(runOstrel({"--reveal-in-explorer"}).code, 2);
  // As a later argument it is just an undefined option.
  Ran late = runOstrel({"-walk", "--reveal-in-explorer"});
  EXPECT_EQ(late.code, 2);
  EXPECT_TRUE(late.err.ends_with(help));
}

TEST(CliBinary, DesktopRoadFailsCleanlyWithoutDisplay) {
  Ran r = runOstrel({"-walk"});
  EXPECT_EQ(r.code, 1);
  EXPECT_FALSE(r.err.empty());
}

// The number after key, which varies from run to run, replaced by mask.
std::string maskNumber(std::string text, std::string_view key, std::string_view mask) {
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
  writeBytes(root / "\xff.bin", 5);
  writeBytes(root / "node_modules" / "x", 100);
  Ran r = runOstrel({"-scan", root.string(), "-json", "-exclude", "node_modules", "-exclude", "bad\xff"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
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
  EXPECT_EQ(lines.size(), 4u);
  bool quoted = false;
  for (auto& l : lines) quoted |= l.rfind("\"" + (root / "d" / "x,y.txt").string() + "\",", 0) == 0;
  EXPECT_TRUE(quoted);

  auto loaded = index::LoadSnapshot({}, snap.string());
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(loaded->Root, root.string());
  EXPECT_EQ(loaded->Nodes.size(), 4u);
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
  EXPECT_TRUE(fs::is_symlink(link));
  std::ifstream f(real);
  std::string header;
  std::getline(f, header);
  EXPECT_EQ(header, "Path,Type,Size,Allocated,Files,Folders,Modified,Shared,Incomplete");

  // A link whose file does not exist yet gets that file, and stays a link.
  fs::path dangling = t.path / "later.csv";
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
  fs::permissions(t.path / "locked", fs::perms::none);
  // The build folder may be out of the unprivileged user's reach (a checkout under /root).
  TempDir bin;
  const std::string exe = (bin.path / "ostrel").string();
  fs::copy_file(OSTREL_BINARY, exe);
  Ran r = runOstrel({"-scan", t.path.string()}, uid_t(65534), exe);
  if (r.code == 98) GTEST_SKIP() << "user 65534 cannot run " << exe;
  EXPECT_EQ(r.code, 3) << r.err;
  EXPECT_NE(r.err.find("1 items could not be read; totals are incomplete.\n"), std::string::npos) << r.err;
  Ran q = runOstrel({"-scan", t.path.string(), "-quiet"}, uid_t(65534), exe);
  EXPECT_EQ(q.code, 3);
  EXPECT_EQ(q.err, "");
}

// A tree large enough that the walk is still running when SIGINT arrives.
void bigTree(const fs::path& root, int folders, int files) {
  for (int d = 0; d < folders; ++d) {
    fs::path dir = root / ("d" + std::to_string(d));
    fs::create_directory(dir);
    for (int i = 0; i < files; ++i) {
      int fd = open((dir / ("f" + std::to_string(i))).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
      close(fd);
    }
  }
}

Ran interrupted(const std::vector<std::string>& extra, const fs::path& root) {
  int errp[2], outp[2];
  EXPECT_EQ(pipe(errp), 0);
  EXPECT_EQ(pipe(outp), 0);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(outp[1], 1);
    dup2(errp[1], 2);
    close(errp[0]);
    close(outp[0]);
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
    std::ifstream st("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    bool blocked = false;
    while (std::getline(st, line)) {
      if (line.rfind("SigBlk:", 0) == 0) blocked = (std::stoull(line.substr(7), nullptr, 16) & (1ull << (SIGINT - 1))) != 0;
    }
    if (blocked) break;
    usleep(1000);
  }
  kill(pid, SIGINT);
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
  EXPECT_EQ(body.str(), "earlier\n");
  for (auto& e : fs::directory_iterator(t.path)) EXPECT_EQ(e.path().filename().string().rfind(".ostrel-export-", 0), std::string::npos);

  Ran j = interrupted({"-json"}, root);
  EXPECT_EQ(j.code, 1);
  EXPECT_NE(j.out.find("\"cancelled\": true"), std::string::npos);
}

}  // namespace
}  // namespace ostrel::cli
