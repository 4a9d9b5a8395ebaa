/*
 * Exercises AtomicFile against the real file system: Create, Write and Commit on targets of many
 * kinds, then a look at content, mode, inode and the names left in the folder. Each test works in
 * its own TempDir, and an exact list of names is how a stray temporary file shows up. The inode
 * tells the two ways of writing apart: it changes when a new file takes the name and stays when
 * the target is written in place. Some cases need root, to make devices or to act as another user,
 * and are skipped without it.
 */
#include "base/atomicfile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

namespace ostrel::base {
namespace {

namespace fs = std::filesystem;

// A private folder per instance, removed with everything in it at the end of the scope. The
// process ID keeps parallel runs apart and the counter keeps apart the folders of one run.
struct TempDir {
  fs::path dir;
  TempDir() {
    dir = fs::temp_directory_path() / fmt::format("ostrel-atomic-{}-{}", ::getpid(), counter()++);
    fs::create_directories(dir);
  }
  ~TempDir() { fs::remove_all(dir); }
  static int& counter() {
    static int n = 0;
    return n;
  }
  std::string path(std::string_view name) const { return (dir / name).string(); }
  // Names in the folder other than the given ones.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    // Directory order is unspecified, so the names are sorted to compare with a literal list,
    // which must be in sorted order too.
    std::sort(out.begin(), out.end());
    return out;
  }
};

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Follows links. The mask keeps the set-ID and sticky bits along with the permissions, so an
// unexpected one of those fails a comparison as well.
mode_t modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return st.st_mode & 07777;
}

// The umask belongs to the whole process, so it is put back at the end of the scope, also when an
// ASSERT returns early.
struct Umask {
  mode_t old;
  explicit Umask(mode_t m) : old(::umask(m)) {}
  ~Umask() { ::umask(old); }
};

// Unnamed temporary files, and the named ones of file systems without them.
constexpr bool namings[] = {false, true};

AtomicFile::Options namedIf(bool named) {
  AtomicFile::Options o;
  o.named = named;
  return o;
}

AtomicFile::Options cancelledBy(const Cancel& cancel) {
  AtomicFile::Options o;
  o.cancel = cancel;
  return o;
}

AtomicFile::Options inPlaceAllowed() {
  AtomicFile::Options o;
  o.inPlaceFallback = true;
  return o;
}

TEST(AtomicFile, NewTargetGetsTheNormalModeNotThePrivateOne) {
  for (bool named : namings) {
    TempDir d;
    Umask u(027);
    const std::string target = d.path("new.ostrel");
    Result<AtomicFile> f = AtomicFile::Create(target, ".snapshot-", namedIf(named));
    // The streamed text is evaluated only when the assertion fails, so error() is not called on a
    // successful result.
    ASSERT_TRUE(f) << f.error().message();
    if (named) {
      // Beside the target, under the given prefix, until the rename.
      EXPECT_EQ(fs::path(f->tempPath()).parent_path(), d.dir);
      // rfind from position 0 can match only at the start, which makes it a prefix test.
      EXPECT_EQ(fs::path(f->tempPath()).filename().string().rfind(".snapshot-", 0), 0u);
    } else {
      EXPECT_EQ(f->tempPath(), "");
      EXPECT_EQ(d.names(), std::vector<std::string>{});
    }
    std::string big(200000, 'x');  // passes the buffer
    ASSERT_TRUE(f->Write("head:"));
    ASSERT_TRUE(f->Write(big));
    ASSERT_TRUE(f->Write(":tail"));
    ASSERT_TRUE(f->Commit(true));
    EXPECT_EQ(slurp(target), "head:" + big + ":tail");
    // The usual 0666 less the umask 027 gives 0640; a temporary file's private 0600 would show
    // here.
    EXPECT_EQ(modeOf(target), 0640u);
    EXPECT_EQ(d.names(), std::vector<std::string>{"new.ostrel"});
  }
}

TEST(AtomicFile, ReplacingKeepsTheTargetsMode) {
  for (bool named : namings) {
    TempDir d;
    const std::string target = d.path("settings.json");
    { std::ofstream(target) << "old"; }
    // A mode that the common umasks do not produce, so a file created with default permissions
    // cannot pass for one that kept the target's mode.
    ASSERT_EQ(::chmod(target.c_str(), 0604), 0);
    struct stat before {};
    ASSERT_EQ(::stat(target.c_str(), &before), 0);
    Result<AtomicFile> f = AtomicFile::Create(target, ".settings-", namedIf(named));
    ASSERT_TRUE(f);
    if (named) {
      EXPECT_EQ(modeOf(f->tempPath()), 0604u);  // before any content is written
    }
    ASSERT_TRUE(f->Write("new"));
    // Until Commit, readers of the target's name still see the old content.
    EXPECT_EQ(slurp(target), "old");
    ASSERT_TRUE(f->Commit(false));
    EXPECT_EQ(slurp(target), "new");
    EXPECT_EQ(modeOf(target), 0604u);
    struct stat after {};
    ASSERT_EQ(::stat(target.c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino);  // a new file took the name
    EXPECT_EQ(d.names(), std::vector<std::string>{"settings.json"});
  }
}

TEST(AtomicFile, FailureOrAbandonLeavesTheOldTargetAndNoTemporaryFile) {
  TempDir d;
  const std::string target = d.path("data");
  { std::ofstream(target) << "old"; }
  {
    // The inner scope makes the destructor run before the checks below, which is what abandoning a
    // file means here.
    Result<AtomicFile> f = AtomicFile::Create(target, ".summary-");
    ASSERT_TRUE(f);
    ASSERT_TRUE(f->Write("partial"));
  }  // dropped without Commit
  EXPECT_EQ(slurp(target), "old");
  EXPECT_EQ(d.names(), std::vector<std::string>{"data"});

  // A rename that fails: the target is a folder that is not empty.
  fs::create_directories(d.dir / "folder" / "inside");
  // Create accepts a folder as its target; the failure surfaces only in Commit.
  Result<AtomicFile> f = AtomicFile::Create(d.path("folder"), ".x-");
  ASSERT_TRUE(f);
  ASSERT_TRUE(f->Write("content"));
  Status st = f->Commit(true);
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().code(), 0);
  EXPECT_TRUE(fs::is_directory(d.dir / "folder" / "inside"));
  // f is still alive here, so it is the failed Commit itself, not the destructor, that must have
  // left no temporary name.
  EXPECT_EQ(d.names(), (std::vector<std::string>{"data", "folder"}));

  // A folder that does not exist: nothing is created.
  Result<AtomicFile> g = AtomicFile::Create(d.path("missing/x"), ".x-");
  ASSERT_FALSE(g);
  EXPECT_EQ(g.error().code(), ENOENT);
}

TEST(AtomicFile, BareNameIsReplacedInTheWorkingFolder) {
  for (bool named : namings) {
    TempDir d;
    const fs::path old = fs::current_path();
    fs::current_path(d.dir);
    Result<AtomicFile> f = AtomicFile::Create("bare.txt", ".t-", namedIf(named));
    ASSERT_TRUE(f);
    if (named) {
      // With no folder part in the target, the temporary path is relative too and starts directly
      // with the prefix.
      EXPECT_EQ(f->tempPath().rfind(".t-", 0), 0u);
    }
    ASSERT_TRUE(f->Write("x"));
    Status st = f->Commit(false);
    // Restored before the status is checked, so that a failed commit does not leave later tests in
    // a folder that TempDir removes.
    fs::current_path(old);
    ASSERT_TRUE(st);
    EXPECT_EQ(slurp(d.path("bare.txt")), "x");
  }
}


// Uses lstat, so a link reports S_IFLNK and not the type of what it leads to. Gives 0 when the
// name does not exist.
mode_t typeOf(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & S_IFMT : 0;
}

// Follows links, so a link gives its target's inode. Compare values taken before and after a write
// to tell replacement from writing in place.
ino_t inodeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return st.st_ino;
}

// The whole life of a file in one call, giving back the first error. On an early return the local
// AtomicFile is destroyed uncommitted, so a failed write also takes the abandon path.
Status writeAndCommit(const std::string& target, std::string_view bytes, AtomicFile::Options opts = {}) {
  Result<AtomicFile> f = AtomicFile::Create(target, ".x-", opts);
  if (!f) return std::unexpected(f.error());
  if (Status st = f->Write(bytes); !st) return st;
  return f->Commit(true);
}

TEST(AtomicFile, TargetsThatAreNotRegularFilesAreWrittenInPlaceAndKept) {
  TempDir d;
  // Creating device nodes takes root; the fifo and the socket are tested for every user.
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::mknod(d.path("null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
    ASSERT_EQ(::mknod(d.path("full").c_str(), S_IFCHR | 0666, makedev(1, 7)), 0);
    ASSERT_EQ(::symlink("null", d.path("to-null").c_str()), 0);
  }
  ASSERT_EQ(::mkfifo(d.path("fifo").c_str(), 0644), 0);
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sockPath = d.path("sock");
  // sun_path is a short fixed array, so a long temporary folder would not fit. The copy below
  // includes the terminating zero.
  ASSERT_LT(sockPath.size(), sizeof addr.sun_path);
  std::memcpy(addr.sun_path, sockPath.c_str(), sockPath.size() + 1);
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Taken after all special files exist; the same list at the end proves that none was removed and
  // nothing was added.
  const std::vector<std::string> before = d.names();

  std::string fromFifo;
  // Opening a fifo waits for the other end, so the reader needs a thread of its own. Its loop ends
  // when read returns 0, once the last writer has closed.
  std::jthread reader([&] {
    const int fd = ::open(d.path("fifo").c_str(), O_RDONLY | O_CLOEXEC);
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) fromFifo.append(buf, size_t(n));
    ::close(fd);
  });
  const std::string payload(300000, 'p');  // more than a pipe holds
  struct Case {
    const char* name;
    bool needsRoot;
    // A socket cannot be opened as a file, which gives ENXIO; the full device accepts the open and
    // refuses the data with ENOSPC.
    int wantErr;  // 0: success
  } cases[] = {
      {"fifo", false, 0}, {"sock", false, ENXIO}, {"null", true, 0}, {"full", true, ENOSPC}, {"to-null", true, 0},
  };
  for (const Case& c : cases) {
    if (c.needsRoot && !root) continue;
    const std::string target = d.path(c.name);
    const mode_t type = typeOf(target);
    Status st = writeAndCommit(target, payload);
    if (c.wantErr == 0) {
      EXPECT_TRUE(st) << c.name << ": " << st.error().message();
    } else {
      ASSERT_FALSE(st) << c.name;
      EXPECT_EQ(st.error().code(), c.wantErr) << c.name;
    }
    // For to-null this looks at the link itself, so replacing the link with a file would be
    // noticed.
    EXPECT_EQ(typeOf(target), type) << c.name;
  }
  // A reader still waiting for a writer (the case failed) gets one, and ends.
  if (int w = ::open(d.path("fifo").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC); w >= 0) ::close(w);
  // The thread appends to fromFifo without a lock, so the string may be read only after the join.
  reader.join();
  EXPECT_EQ(fromFifo, payload);
  if (root) {
    EXPECT_EQ(typeOf(d.path("null")), mode_t(S_IFCHR));
  }
  EXPECT_EQ(d.names(), before);
  ::close(sock);
}

TEST(AtomicFile, ALinkHasItsFileReplacedThereAndStaysALink) {
  TempDir d;
  fs::create_directories(d.dir / "real");
  const std::string real = d.path("real/data");
  { std::ofstream(real) << "old"; }
  ASSERT_EQ(::chmod(real.c_str(), 0600), 0);
  const ino_t oldInode = inodeOf(real);
  // The link's text is relative to the link's own folder, not to the working folder, so resolving
  // it wrongly would miss the file.
  ASSERT_EQ(::symlink("real/data", d.path("out").c_str()), 0);
  ASSERT_TRUE(writeAndCommit(d.path("out"), "new"));
  EXPECT_EQ(typeOf(d.path("out")), mode_t(S_IFLNK));
  EXPECT_EQ(fs::read_symlink(d.dir / "out"), "real/data");
  EXPECT_EQ(slurp(real), "new");
  EXPECT_NE(inodeOf(real), oldInode);  // replaced, not rewritten
  EXPECT_EQ(modeOf(real), 0600u);

  // A link to nothing yet makes its file; abandoned, that file goes again.
  ASSERT_EQ(::symlink("real/made", d.path("later").c_str()), 0);
  ASSERT_TRUE(writeAndCommit(d.path("later"), "made"));
  EXPECT_EQ(slurp(d.path("real/made")), "made");
  ASSERT_EQ(::symlink("real/never", d.path("never").c_str()), 0);
  {
    Result<AtomicFile> f = AtomicFile::Create(d.path("never"), ".x-");
    ASSERT_TRUE(f) << f.error().message();
    ASSERT_TRUE(f->Write("partial"));
  }
  EXPECT_FALSE(fs::exists(d.dir / "real/never"));
  EXPECT_EQ(typeOf(d.path("never")), mode_t(S_IFLNK));
  // The names are checked here and in real, since a temporary file could be left beside the link
  // or beside the file it leads to.
  EXPECT_EQ(d.names(), (std::vector<std::string>{"later", "never", "out", "real"}));
  std::vector<std::string> inside;
  for (const auto& e : fs::directory_iterator(d.dir / "real")) inside.push_back(e.path().filename().string());
  std::sort(inside.begin(), inside.end());
  EXPECT_EQ(inside, (std::vector<std::string>{"data", "made"}));
}

TEST(AtomicFile, DescriptorNamesWriteThroughTheOpenDescriptor) {
  TempDir d;
  const std::string log = d.path("app.log");
  { std::ofstream(log) << "earlier\n"; }
  const ino_t inode = inodeOf(log);
  // With O_APPEND each write lands at the end, so the earlier line survives and both names add
  // their line after it. Opening the log afresh with truncation would lose it.
  const int fd = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  for (const std::string& name : {"/dev/fd/" + std::to_string(fd), "/proc/self/fd/" + std::to_string(fd)}) {
    Result<AtomicFile> f = AtomicFile::Create(name, ".x-");
    ASSERT_TRUE(f) << name << ": " << f.error().message();
    EXPECT_TRUE(f->inPlace());
    ASSERT_TRUE(f->Write(name + "\n"));
    ASSERT_TRUE(f->Commit(true));
    // F_GETFD fails on a closed descriptor. The loop also depends on this: the second name refers
    // to the same fd.
    EXPECT_NE(::fcntl(fd, F_GETFD), -1) << "the caller's descriptor stays open";
  }
  ::close(fd);
  EXPECT_EQ(slurp(log), fmt::format("earlier\n/dev/fd/{0}\n/proc/self/fd/{0}\n", fd));
  EXPECT_EQ(inodeOf(log), inode);
  EXPECT_EQ(d.names(), std::vector<std::string>{"app.log"});
  // A well-formed name for a descriptor that is not open is an error, not a file to create.
  EXPECT_EQ(AtomicFile::Create("/dev/fd/987654", ".x-").error().code(), EBADF);
}

TEST(AtomicFile, AKilledWriterLeavesNothingBehind) {
  TempDir d;
  const std::string target = d.path("keep");
  { std::ofstream(target) << "old"; }
  const pid_t pid = ::fork();
  // The child must leave through _exit or the signal; returning would run the rest of the tests
  // twice. SIGKILL allows no destructor or handler to run, so the folder stays clean only if the
  // partial file has no name in it.
  if (pid == 0) {
    Result<AtomicFile> f = AtomicFile::Create(target, ".x-");
    if (!f || !f->Write(std::string(1 << 20, 'x'))) ::_exit(2);
    ::raise(SIGKILL);
    ::_exit(3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // An exit code of 2 means the child failed before the kill, so the checks below would prove
  // nothing.
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(slurp(target), "old");
  EXPECT_EQ(d.names(), std::vector<std::string>{"keep"});
}

TEST(AtomicFile, NamedTemporariesGoBeforeTheProcessDies) {
  TempDir d;
  Result<AtomicFile> f = AtomicFile::Create(d.path("out"), ".x-", namedIf(true));
  ASSERT_TRUE(f);
  ASSERT_TRUE(f->Write("partial"));
  // Shows that there is a name to remove, without which the empty list below would pass trivially.
  ASSERT_EQ(d.names().size(), 1u);
  // Called while f is still open and uncommitted, so the file disappears through this call and not
  // through the destructor.
  AtomicFile::RemoveNamedTemporaries();
  EXPECT_EQ(d.names(), std::vector<std::string>{});
}

TEST(AtomicFile, AWaitOnAFifoEndsWhenCancelled) {
  TempDir d;
  const std::string fifo = d.path("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  // Two different waits: with no reader there is nobody to open the fifo for, and with an idle one
  // the megabyte overfills the pipe.
  for (bool withReader : {false, true}) {
    // A reader that never reads: the pipe fills and the write waits.
    const int reader = withReader ? ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
    CancelSource stop;
    // Declared after stop, so the thread is joined before the source it refers to is destroyed.
    std::jthread later([&] {
      ::usleep(100000);
      stop.cancel(Error("stop now"));
    });
    Status st = writeAndCommit(fifo, std::string(1 << 20, 'x'), cancelledBy(stop.handle()));
    ASSERT_FALSE(st) << withReader;
    // The error handed to cancel comes back as it is, rather than a general one for an interrupted
    // wait.
    EXPECT_EQ(st.error().message(), "stop now");
    if (reader >= 0) ::close(reader);
  }
  EXPECT_EQ(typeOf(fifo), mode_t(S_IFIFO));
}

// Runs fn as an unprivileged user in a child; its exit code, or -1 when
// the user cannot be taken.
int asNobody(const std::function<int()>& fn) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The group goes first, because after setuid the process may no longer change it. Code 99 is
    // reserved for this failure, so fn must not return it.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(99);
    ::_exit(fn());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child killed by a signal gives -1 as well, so a crash in fn cannot be taken for its result.
  if (!WIFEXITED(status) || WEXITSTATUS(status) == 99) return -1;
  return WEXITSTATUS(status);
}

TEST(AtomicFile, AWritableFileInALockedFolderIsWrittenInPlaceWhenAllowed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  TempDir d;
  const std::string file = d.path("own.csv");
  { std::ofstream(file) << "old"; }
  // The other user owns the file and can write it, but the folder stays root's with 0755, so that
  // user can create or rename nothing in it.
  ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chmod(d.dir.c_str(), 0755), 0);
  const ino_t inode = inodeOf(file);
  // Without the fallback the folder refuses the temporary file.
  EXPECT_EQ(asNobody([&] { return writeAndCommit(file, "new").error().code() == EACCES ? 0 : 1; }), 0);
  EXPECT_EQ(slurp(file), "old");
  EXPECT_EQ(asNobody([&] { return writeAndCommit(file, "new", inPlaceAllowed()) ? 0 : 1; }), 0);
  EXPECT_EQ(slurp(file), "new");
  // The same inode shows that the file was rewritten and not replaced.
  EXPECT_EQ(inodeOf(file), inode);
  // An abandoned in-place write leaves no half of it.
  EXPECT_EQ(asNobody([&] {
              Result<AtomicFile> f = AtomicFile::Create(file, ".x-", inPlaceAllowed());
              if (!f || !f->inPlace() || !f->Write("half")) return 1;
              f->Discard();
              return 0;
            }),
            0);
  // The old content is gone as well: writing in place gives up the guarantee that an abandoned
  // write leaves the target as it was.
  EXPECT_EQ(slurp(file), "");
  EXPECT_EQ(d.names(), std::vector<std::string>{"own.csv"});
}

// Turns the kernel's protected_symlinks rule on for one test (root only) and
// puts the old value back.
class ProtectedSymlinks {
 public:
  // on_ is set only when the rule is known to be 1, either already or after set succeeded. A
  // missing or unreadable entry leaves it false, and the test is skipped.
  ProtectedSymlinks() {
    std::ifstream rule(path);
    if (!(rule >> old_)) return;
    if (old_ != 1 && !set(1)) return;
    on_ = true;
  }
  ~ProtectedSymlinks() {
    // Writes only if the constructor changed the value; the setting applies to the whole system.
    if (on_ && old_ != 1) set(old_);
  }
  bool on() const { return on_; }

 private:
  static constexpr const char* path = "/proc/sys/fs/protected_symlinks";
  static bool set(int v) {
    std::ofstream rule(path);
    // The stream buffers the text, so a refusal by the kernel shows only at the flush.
    return bool(rule << v << '\n') && bool(rule.flush());
  }
  int old_ = -1;
  bool on_ = false;
};

TEST(AtomicFile, ALinkPlantedInASharedFolderLeadsNowhere) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to plant another user's link";
  ProtectedSymlinks rule;
  if (!rule.on()) GTEST_SKIP() << "the kernel's protected_symlinks rule cannot be turned on here";
  TempDir d;
  fs::create_directories(d.dir / "shared");
  // The rule applies to folders that are both sticky and writable by all. There a link is followed
  // only if its owner is the one following it or also owns the folder.
  ASSERT_EQ(::chmod(d.path("shared").c_str(), 01777), 0);
  const std::string victim = d.path("victim");
  { std::ofstream(victim) << "precious"; }
  // One link leads to an existing file and one to a missing name, covering both overwriting and
  // creating through a link.
  for (auto [link, dest] : {std::pair{"shared/out", victim}, std::pair{"shared/new", d.path("created")}}) {
    ASSERT_EQ(::symlink(dest.c_str(), d.path(link).c_str()), 0);
    // lchown changes the link and not its target. The link now belongs to neither root, who
    // follows it, nor the folder's owner, so the kernel refuses it.
    ASSERT_EQ(::lchown(d.path(link).c_str(), 65534, 65534), 0);
    Status st = writeAndCommit(d.path(link), "steered");
    ASSERT_FALSE(st) << link;
    EXPECT_EQ(st.error().code(), EACCES) << link;
  }
  EXPECT_EQ(slurp(victim), "precious");
  EXPECT_FALSE(fs::exists(d.dir / "created"));
}

}  // namespace
}  // namespace ostrel::base
