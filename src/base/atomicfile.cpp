#include "base/atomicfile.h"

#include <cerrno>
#include <mutex>
#include <random>
#include <set>
#include <utility>

namespace ostrel::base {

namespace {

constexpr size_t bufferBytes = 64 << 10;
constexpr int waitTickMs = 50;

std::string randomPart() {
  static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device rd;
  std::string s(12, ' ');
  for (char& c : s) c = alphabet[rd() % (sizeof alphabet - 1)];
  return s;
}

// Named temporary files not yet renamed or removed, for a process that dies.
std::mutex namedMu;
std::set<std::string>& namedTemporaries() {
  static std::set<std::string> names;
  return names;
}
void track(const std::string& path, bool live) {
  std::lock_guard lock(namedMu);
  if (live) {
    namedTemporaries().insert(path);
  } else {
    namedTemporaries().erase(path);
  }
}

Status osFailure(int e) { return std::unexpected(Error::os(e)); }
Status failed(const Error& e) { return std::unexpected(e); }

// Which file path reaches, links followed as an open follows them.
Result<os::FileKey> reach(const std::string& path) {
  Result<os::Handle> h = os::reach(os::NoHandle, path);
  if (!h) return std::unexpected(std::move(h.error()));
  Result<os::FileInfo> info = os::infoOf(*h);
  (void)os::close(*h);
  if (!info) return std::unexpected(std::move(info.error()));
  return info->key;
}

// A copy of a descriptor of this process that is open for writing on the
// file path reaches, or NoHandle. However the path is spelt (/dev/stdout,
// /proc/thread-self/fd/1, the file's own name), the caller set that
// descriptor up to be written, at its offset and in its append mode.
os::Handle descriptorReaching(const std::string& path) {
  const Result<os::FileKey> want = reach(path);
  if (!want) return os::NoHandle;
  auto writableOnIt = [&](os::Handle fd) { return os::writableIdentity(fd) == *want; };
  for (const os::Handle fd : os::openDescriptors()) {
    if (!writableOnIt(fd)) continue;
    const Result<os::Handle> copy = os::duplicate(fd);
    if (!copy) continue;
    // The number may have been closed and reused meanwhile.
    if (writableOnIt(*copy)) return *copy;
    (void)os::close(*copy);
  }
  return os::NoHandle;
}

// Whether a missing name in dir is a closed descriptor: the descriptor
// folders of /proc, where nothing can be made.
bool closedDescriptor(os::Handle dir, const std::string& name) {
  if (!os::onDescriptorFiles(dir)) return false;
  return !name.empty() && name.find_first_not_of("0123456789") == std::string::npos;
}

// Folder part ("" for a bare name) and last name of a path.
std::pair<std::string, std::string> splitPath(std::string_view path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {"", std::string(path)};
  return {std::string(path.substr(0, slash + 1)), std::string(path.substr(slash + 1))};
}

// Waits a tick for a FIFO's reader or a full pipe; false when cancelled.
bool waitTick(const Cancel& cancel, os::Handle fd) {
  if (cancel.cancelled()) return false;
  os::waitForRoom(fd, waitTickMs);
  return !cancel.cancelled();
}

// Whether the link name in dir leads to a closed descriptor (/dev/stdout
// with nothing open as standard output).
bool leadsToClosedDescriptor(os::Handle dir, const std::string& name) {
  const Result<std::string> text = os::linkText(dir, name);
  if (!text) return false;
  auto [folder, last] = splitPath(*text);
  const Result<os::Handle> at = os::openFolderAt(dir, folder);
  if (!at) return false;
  const bool closed = closedDescriptor(*at, last);
  (void)os::close(*at);
  return closed;
}

}  // namespace

Result<AtomicFile> AtomicFile::Create(std::string_view target, std::string_view prefix, const Options& opts) {
  AtomicFile f;
  f.target_ = std::string(target);
  f.cancel_ = opts.cancel;
  if (const os::Handle fd = descriptorReaching(f.target_); fd != os::NoHandle) {
    // A copy, so that closing ours leaves the caller's.
    f.fd_ = fd;
    f.inPlace_ = true;
    return f;
  }
  auto [dirPath, name] = splitPath(target);
  if (name.empty() || name == "." || name == "..") return std::unexpected(Error::os(EISDIR));
  const Result<os::Handle> dir = os::openFolderAt(os::NoHandle, dirPath);
  if (!dir) return std::unexpected(dir.error());
  if (Status st = f.resolve(*dir, std::move(dirPath), std::move(name), prefix, opts); !st) {
    f.Discard();
    return std::unexpected(std::move(st.error()));
  }
  return f;
}

// Decides what to do with name in dir, which this object now owns.
Status AtomicFile::resolve(os::Handle dir, std::string dirPath, std::string name, std::string_view prefix,
                           const Options& opts) {
  dir_ = dir;
  const Result<os::FileInfo> st = os::infoAt(dir, name);
  if (!st) {
    if (st.error().code() != ENOENT) return failed(st.error());
    if (closedDescriptor(dir, name)) return osFailure(EBADF);
    return replaceIn(dir, std::move(dirPath), std::move(name), prefix, opts);
  }
  if (st->kind == os::Kind::Regular || st->kind == os::Kind::Directory) {
    // A folder is never written; its rename fails and leaves it as it is.
    return replaceIn(dir, std::move(dirPath), std::move(name), prefix, opts);
  }
  if (st->kind != os::Kind::Link) return openInPlace(dir, &name, st->kind == os::Kind::Fifo);

  // Let the kernel follow the link, with its rules for links in shared folders.
  Result<os::Handle> resolved = os::reach(dir, name);
  if (!resolved) {
    if (resolved.error().code() != ENOENT) return failed(resolved.error());
    // A link to a file not made yet: make it, as open(2) would.
    resolved = os::openCreating(dir, name, 0666);
    if (!resolved) {
      const int e = resolved.error().code();
      return osFailure(e == ENOENT && leadsToClosedDescriptor(dir, name) ? EBADF : e);
    }
    if (const Result<os::FileInfo> made = os::infoOf(*resolved);
        made && made->kind == os::Kind::Regular && made->size == 0) {
      created_ = true;
      createdKey_ = made->key;
    }
  }
  const Result<os::FileInfo> real = os::infoOf(*resolved);
  if (!real) {
    (void)os::close(*resolved);
    return failed(real.error());
  }
  if (real->kind != os::Kind::Regular) {
    // Reopening through the descriptor opens that very file, not a path again.
    Status in = openInPlace(*resolved, nullptr, real->kind == os::Kind::Fifo);
    (void)os::close(*resolved);
    return in;
  }
  const Result<std::string> where = os::pathOf(*resolved);
  (void)os::close(*resolved);
  if (!where) return failed(where.error());
  auto [realDir, realName] = splitPath(*where);
  const Result<os::Handle> rdir = os::openFolderAt(os::NoHandle, realDir);
  if (!rdir) return failed(rdir.error());
  // Only the file the link led to may be replaced.
  const Result<os::FileInfo> again = os::infoAt(*rdir, realName);
  if (!again || again->key != real->key) {
    (void)os::close(*rdir);
    return osFailure(ESTALE);
  }
  (void)os::close(dir_);
  dir_ = *rdir;
  if (created_) name_ = realName;  // what Discard removes
  return replaceIn(*rdir, std::move(realDir), std::move(realName), prefix, opts);
}

Status AtomicFile::replaceIn(os::Handle dir, std::string dirPath, std::string name, std::string_view prefix,
                             const Options& opts) {
  dir_ = dir;
  name_ = std::move(name);
  prefix_ = std::string(prefix);
  Result<os::Handle> fd = std::unexpected(Error());
  if (!opts.named) {
    fd = os::makeUnnamedTemporary(dir);
    unnamed_ = fd.has_value();
  }
  int err = 0;
  for (int attempt = 0; !fd; ++attempt) {
    std::string temp = std::string(prefix) + randomPart();
    fd = os::makeTemporary(dir, temp);
    if (fd) {
      temp_ = temp;
      tempPath_ = dirPath + temp;
      track(tempPath_, true);
      break;
    }
    err = fd.error().code();
    if (err != EEXIST || attempt >= 100) break;
  }
  const Result<os::FileInfo> st = os::infoAt(dir, name_);
  const bool regular = st && st->kind == os::Kind::Regular;
  if (!fd) {
    if (opts.inPlaceFallback && regular) {
      regularInPlace_ = true;
      return openInPlace(dir, &name_, false);
    }
    return osFailure(err);
  }
  fd_ = *fd;
  // Before any content is written, so that a private file never shows it.
  if (regular) {
    if (Status set = os::setPermissions(fd_, st->permissions); !set) return set;
  }
  return {};
}

// Opens the target itself for writing: name in at without following a link,
// or, when name is null, the file at names.
Status AtomicFile::openInPlace(os::Handle at, const std::string* name, bool fifo) {
  // Unless the file is emptied, waits for a reader or for room go through
  // the tick, so a cancel stops them.
  const bool truncate = regularInPlace_;
  for (;;) {
    Result<os::Handle> fd =
        name != nullptr ? os::openForWriting(at, *name, truncate) : os::reopenForWriting(at, truncate);
    if (fd) {
      fd_ = *fd;
      break;
    }
    // A FIFO without a reader yet.
    if (fd.error().code() == ENXIO && fifo) {
      if (!waitTick(cancel_, os::NoHandle)) return std::unexpected(cancel_.err());
      continue;
    }
    return failed(fd.error());
  }
  inPlace_ = true;
  return {};
}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept { *this = std::move(other); }

AtomicFile& AtomicFile::operator=(AtomicFile&& other) noexcept {
  if (this != &other) {
    Discard();
    target_ = std::move(other.target_);
    cancel_ = std::move(other.cancel_);
    fd_ = std::exchange(other.fd_, os::NoHandle);
    dir_ = std::exchange(other.dir_, os::NoHandle);
    name_ = std::move(other.name_);
    prefix_ = std::move(other.prefix_);
    temp_ = std::exchange(other.temp_, {});
    tempPath_ = std::exchange(other.tempPath_, {});
    unnamed_ = std::exchange(other.unnamed_, false);
    inPlace_ = std::exchange(other.inPlace_, false);
    regularInPlace_ = std::exchange(other.regularInPlace_, false);
    created_ = std::exchange(other.created_, false);
    createdKey_ = other.createdKey_;
    buf_ = std::move(other.buf_);
  }
  return *this;
}

AtomicFile::~AtomicFile() { Discard(); }

Status AtomicFile::writeAll(const char* p, size_t n) {
  if (fd_ == os::NoHandle) return osFailure(EBADF);
  while (n > 0) {
    const Result<size_t> w = os::writeSome(fd_, p, n);
    if (!w) return failed(w.error());
    if (*w == 0) {
      if (!waitTick(cancel_, fd_)) return std::unexpected(cancel_.err());
      continue;
    }
    p += *w;
    n -= *w;
  }
  return {};
}

Status AtomicFile::flush() {
  if (buf_.empty()) return {};
  Status st = writeAll(buf_.data(), buf_.size());
  buf_.clear();
  return st;
}

Status AtomicFile::Write(std::string_view bytes) {
  if (buf_.size() + bytes.size() <= bufferBytes) {
    if (buf_.capacity() < bufferBytes) buf_.reserve(bufferBytes);
    buf_.append(bytes);
    return {};
  }
  Status st = flush();
  if (!st) return st;
  if (bytes.size() >= bufferBytes) return writeAll(bytes.data(), bytes.size());
  buf_.append(bytes);
  return {};
}

// Gives the written file the target's name.
Status AtomicFile::putInPlace() {
  if (!unnamed_) {
    if (Status moved = os::rename(dir_, temp_, name_); !moved) return moved;
    track(tempPath_, false);
    temp_.clear();
    tempPath_.clear();
    return {};
  }
  // A new target gets its name at once; an existing one is replaced by a rename.
  if (!created_) {
    Status linked = os::linkUnnamed(fd_, dir_, name_);
    if (linked || linked.error().code() != EEXIST) return linked;
  }
  std::string temp;
  for (int attempt = 0;; ++attempt) {
    temp = prefix_ + randomPart();
    Status linked = os::linkUnnamed(fd_, dir_, temp);
    if (linked) break;
    if (linked.error().code() != EEXIST || attempt >= 100) return linked;
  }
  if (Status moved = os::rename(dir_, temp, name_); !moved) {
    (void)os::remove(dir_, temp);
    return moved;
  }
  return {};
}

Status AtomicFile::Commit(bool sync) {
  Status st = flush();
  if (st && sync && (!inPlace_ || regularInPlace_)) st = os::syncToDisk(fd_);
  if (st && inPlace_) {
    st = os::close(std::exchange(fd_, os::NoHandle));
  } else if (st && unnamed_) {
    st = putInPlace();
    if (Status closed = os::close(std::exchange(fd_, os::NoHandle)); !closed && st) st = closed;
  } else if (st) {
    st = os::close(std::exchange(fd_, os::NoHandle));
    if (st) st = putInPlace();
  }
  if (!st) {
    Discard();
    return st;
  }
  created_ = false;
  regularInPlace_ = false;
  closeAll();
  return st;
}

void AtomicFile::closeAll() noexcept {
  if (fd_ != os::NoHandle) (void)os::close(std::exchange(fd_, os::NoHandle));
  if (dir_ != os::NoHandle) (void)os::close(std::exchange(dir_, os::NoHandle));
  buf_.clear();
}

void AtomicFile::Discard() noexcept {
  // A half-written copy must not pass for the export.
  if (regularInPlace_ && fd_ != os::NoHandle) (void)os::empty(fd_);
  if (fd_ != os::NoHandle) (void)os::close(std::exchange(fd_, os::NoHandle));
  if (dir_ != os::NoHandle && !temp_.empty()) {
    (void)os::remove(dir_, temp_);
    track(tempPath_, false);
  }
  temp_.clear();
  tempPath_.clear();
  if (created_ && dir_ != os::NoHandle) {
    const Result<os::FileInfo> st = os::infoAt(dir_, name_);
    if (st && st->key == createdKey_ && st->size == 0) (void)os::remove(dir_, name_);
  }
  created_ = false;
  regularInPlace_ = false;
  closeAll();
}

bool AtomicFile::SameTarget(std::string_view a, std::string_view b) {
  const std::string pathA(a), pathB(b);
  const Result<os::FileKey> ka = reach(pathA), kb = reach(pathB);
  if (ka || kb) return ka && kb && *ka == *kb;
  if (ka.error().code() != ENOENT || kb.error().code() != ENOENT) return false;
  // Only the file system knows which names it takes as one (one that ignores
  // case, say): the first is made for the moment and the second looked up.
  const Result<os::Handle> made = os::openCreating(os::NoHandle, pathA, 0600);
  if (!made) return false;
  const Result<os::FileInfo> ms = os::infoOf(*made);
  if (!ms) {
    (void)os::close(*made);
    return false;
  }
  const Result<os::FileKey> again = reach(pathB);
  const bool same = again && *again == ms->key;
  // Made where a link led, perhaps: the kernel knows the file's own path.
  const Result<std::string> where = os::pathOf(*made);
  (void)os::close(*made);
  for (const std::string& p : {where ? *where : std::string(), pathA}) {
    if (p.empty()) continue;
    const Result<os::FileInfo> now = os::infoAt(os::NoHandle, p);
    if (!now || now->key != ms->key) continue;
    if (now->kind == os::Kind::Regular && now->size == 0) (void)os::remove(os::NoHandle, p);
    break;
  }
  return same;
}

void AtomicFile::RemoveNamedTemporaries() noexcept {
  std::lock_guard lock(namedMu);
  for (const std::string& path : namedTemporaries()) (void)os::remove(os::NoHandle, path);
  namedTemporaries().clear();
}

Status WriteUserFile(const std::string& path, const std::function<Status(const Sink&)>& write,
                     const Cancel& cancel) {
  AtomicFile::Options opts;
  opts.cancel = cancel;
  // A user's writable file in a folder that is not: write it as before.
  opts.inPlaceFallback = true;
  auto file = AtomicFile::Create(path, ".ostrel-export-", opts);
  if (!file) return std::unexpected(file.error());
  Status wrote = write([&](std::string_view bytes) { return file->Write(bytes); });
  if (!wrote) {
    file->Discard();
    return wrote;
  }
  return file->Commit(false);
}

}  // namespace ostrel::base
