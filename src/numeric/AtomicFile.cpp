#include "AtomicFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include "SealedFile.h"

namespace zolt {

namespace {

std::string directoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash + 1);
}

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// True when no process holds the lock of the file `name` in `dir` (its
// writer is gone); false when one does or the file is gone. A file system
// without locks leaves the answer to the caller's other test.
bool unlockedLeftover(int dir, const char* name, int& fd) {
  fd = ::openat(dir, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
  return errno != EWOULDBLOCK && errno != EINTR;
}

// Removes the temporary files of `path` whose writers are no longer
// running (killed half way): no process of that pid here, and none holding
// the file's lock (a live writer of another pid namespace holds it). Plain
// readdir: the directory iterator's increment would end the process on a
// failed allocation.
void removeLeftovers(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string prefix = path.substr(slash == std::string::npos ? 0 : slash + 1) + ".tmp.";
  DIR* d = ::opendir(directoryOf(path).c_str());
  if (!d) return;
  while (const dirent* e = ::readdir(d)) {
    const char* name = e->d_name;
    if (std::strncmp(name, prefix.c_str(), prefix.size()) != 0) continue;
    const char* digits = name + prefix.size();
    char* end = nullptr;
    const long pid = std::strtol(digits, &end, 10);
    if (end == digits || (*end != '\0' && *end != '.') || pid <= 0 || pid > INT32_MAX) continue;
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    int fd = -1;
    struct stat held, named;
    // The name still is the file locked (no writer made it anew).
    if (unlockedLeftover(::dirfd(d), name, fd) && ::fstat(fd, &held) == 0 &&
        ::fstatat(::dirfd(d), name, &named, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(held, named))
      ::unlinkat(::dirfd(d), name, 0);
    if (fd >= 0) ::close(fd);
  }
  ::closedir(d);
}

// Creates "<path>.tmp.<pid>.<n>" under a name no other writer holds (one
// of this process, or of another with the same pid in another namespace)
// and locks it; `lock` is left open on it. Empty, with errno set, when none
// can be made.
std::string createTemporary(const std::string& path, int& lock) {
  static std::atomic<unsigned> counter{0};
  const std::string stem = path + ".tmp." + std::to_string(::getpid()) + ".";
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = stem + std::to_string(counter.fetch_add(1)) + "-" +
                             std::to_string(std::random_device{}() % 100000);
    const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return std::string();
    }
    // Another writer's cleanup may have taken the new file before the lock
    // did (it takes only unlocked files): then try another name.
    struct stat held, named;
    const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0 || errno == ENOLCK ||
                        errno == EOPNOTSUPP || errno == ENOSYS;
    if (locked && ::fstat(fd, &held) == 0 && ::stat(name.c_str(), &named) == 0 &&
        sameFile(held, named)) {
      lock = fd;
      return name;
    }
    ::close(fd);
  }
  errno = EEXIST;
  return std::string();
}

// Makes a rename in the directory of `path` durable; best effort, as some
// file systems cannot sync a directory.
void syncDirectoryOf(const std::string& path) {
  const int fd = ::open(directoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

std::string linkTarget(const std::string& path) {
  std::string p = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
    std::string to(PATH_MAX, '\0');
    const ssize_t n = ::readlink(p.c_str(), &to[0], to.size());
    if (n <= 0 || static_cast<size_t>(n) >= to.size()) return p;
    to.resize(static_cast<size_t>(n));
    const size_t slash = p.rfind('/');
    p = to[0] == '/' || slash == std::string::npos ? to : p.substr(0, slash + 1) + to;
  }
  return p;
}

bool AtomicFile::open(const std::string& path, std::ios::openmode mode) {
  discard();
  path_ = path;
  why_ = notAFile(path);
  notAFile_ = !why_.empty();
  if (notAFile_) {
    stream_.setstate(std::ios::failbit);
    return false;
  }
  target_ = linkTarget(path);
  removeLeftovers(target_);
  temp_ = createTemporary(target_, lock_);
  if (temp_.empty()) why_ = std::strerror(errno);
  stream_.clear();
  if (!temp_.empty()) stream_.open(temp_, mode | std::ios::out | std::ios::trunc);
  if (!stream_.is_open()) {
    discard();
    stream_.setstate(std::ios::failbit);
    return false;
  }
  return true;
}

std::string AtomicFile::reason() const {
  if (why_.empty()) return why_;
  return (notAFile_ ? " (it " : " (") + why_ + ")";
}

bool AtomicFile::finish() {
  if (finished_) return true;
  if (temp_.empty()) return false;
  bool ok = stream_.is_open() && stream_.flush().good();
  stream_.close();
  // The data is on the disk before the new name points at it.
  ok = ok && !stream_.fail() && ::fsync(lock_) == 0;
  if (!ok) discard();
  finished_ = ok;
  return ok;
}

bool AtomicFile::commit() {
  if (!finish()) return false;
  if (std::rename(temp_.c_str(), target_.c_str()) != 0) {
    discard();
    return false;
  }
  syncDirectoryOf(target_);
  temp_.clear();
  unlock();
  finished_ = false;
  return true;
}

void AtomicFile::discard() {
  if (stream_.is_open()) stream_.close();
  // Removed before its lock goes, so no cleanup sees it unlocked.
  if (!temp_.empty()) std::remove(temp_.c_str());
  temp_.clear();
  unlock();
  finished_ = false;
}

void AtomicFile::unlock() {
  if (lock_ >= 0) ::close(lock_);
  lock_ = -1;
}

bool AtomicFile::commitAll(AtomicFile* files, size_t n) {
  bool ok = true;
  for (size_t i = 0; i < n; ++i) ok = files[i].finish() && ok;
  // With more than one file, the old ones go before the first rename.
  for (size_t i = 0; ok && n > 1 && i < n; ++i)
    ok = ::unlink(files[i].target_.c_str()) == 0 || errno == ENOENT;
  size_t renamed = 0;
  while (ok && renamed < n) ok = files[renamed++].commit();
  if (ok) return true;
  for (size_t i = 0; i < n; ++i) files[i].discard();
  // The last one tried failed and left its real name alone.
  for (size_t i = 0; i + 1 < renamed; ++i) std::remove(files[i].target_.c_str());
  return false;
}

bool writeWholeFile(const std::string& path, const std::function<void(std::ostream&)>& fill,
                    std::string& reason) {
  reason.clear();
  if (notAFile(path) == "is not a regular file") {
    std::ofstream out(path, std::ios::binary);
    if (!out.is_open()) {
      reason = std::string(" (") + std::strerror(errno) + ")";
      return false;
    }
    fill(out);
    out.flush();
    out.close();
    return !out.fail();
  }
  AtomicFile file(path);
  if (!file.is_open()) {
    reason = file.reason();
    return false;
  }
  fill(file.stream());
  return file.commit();
}

}  // namespace zolt
