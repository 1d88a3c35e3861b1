#pragma once
// A file written under a temporary name next to its real one
// ("<path>.tmp.<pid>.<n>", a name no other writer holds) and renamed over
// the real name only once it is complete, flushed, synced and closed. A
// reader opens the old file or the new one, never a mix; a write that
// fails, or a process killed half way, leaves nothing under the real name.
// The writer holds a lock on its temporary file until the rename; the next
// writer of the file removes the temporary files of writers that are gone
// (no lock held, no such process).
// A real name that is a symbolic link is written through: the temporary
// file goes beside the link's target and is renamed onto it.

#include <cstddef>
#include <fstream>
#include <functional>
#include <string>

namespace zolt {

class AtomicFile {
 public:
  AtomicFile() = default;
  explicit AtomicFile(const std::string& path, std::ios::openmode mode = std::ios::binary) {
    open(path, mode);
  }
  // Removes a temporary file that was not committed.
  ~AtomicFile() { discard(); }
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // Creates the temporary file for writing (any uncommitted one is
  // discarded first). False when path names a directory or another file
  // that is not a regular one, or the temporary file cannot be created;
  // why() then says which: "is a directory", "is not a regular file", or
  // the system's error text ("Permission denied").
  bool open(const std::string& path, std::ios::openmode mode = std::ios::binary);
  bool is_open() const { return stream_.is_open(); }
  // Read and write: the simulation's cache code takes an fstream.
  std::fstream& stream() { return stream_; }
  const std::string& path() const { return path_; }
  const std::string& why() const { return why_; }
  // why() as a clause for a message: " (it is a directory)",
  // " (Permission denied)", or "" when there is no reason.
  std::string reason() const;
  // The last open() failed as no new file can be made beside path (the
  // folder is read-only, not writable, missing, full...).
  bool folderRefused() const { return !notAFile_ && !why_.empty(); }

  // Flushes, syncs and closes the temporary file; false, with the file
  // removed, when it never opened or any write to it failed.
  bool finish();
  // finish(), then the rename over path; false when anything failed, and
  // then no temporary file is left and path is as it was.
  bool commit();
  // Closes and removes the temporary file.
  void discard();
  // All of the n files at `files` or none: every one is finished before the
  // old files are removed and the new ones renamed, so that a process
  // killed half way may leave files missing but never old and new ones side
  // by side; when a rename fails, the files already renamed are removed
  // again.
  static bool commitAll(AtomicFile* files, size_t n);

 private:
  void unlock();

  std::fstream stream_;
  std::string path_, target_, temp_, why_;
  int lock_ = -1;  // open on temp_, holding its lock
  bool finished_ = false;
  bool notAFile_ = false;  // why_ is what path is
};

// Whether to say that the cache `file` could not be opened for writing:
// always for a reason of the file itself; when its folder takes no new
// file, only the first time in a load (`said`, one per load).
inline bool sayUnopened(const AtomicFile& file, bool& said) {
  if (!file.folderRefused()) return true;
  if (said) return false;
  said = true;
  return true;
}

// The file that writing `path` replaces: the last target of the symbolic
// links it names (a relative target counts from its link's folder), or
// path itself when it is no link.
std::string linkTarget(const std::string& path);

// Writes the file at `path` whole with `fill`: through an AtomicFile when
// it is a regular file or missing, else (a device, a pipe) straight into
// it, checked. False when anything failed; `reason` then holds a clause
// as AtomicFile::reason() gives it (empty when a write failed), and a
// regular file is left as it was.
bool writeWholeFile(const std::string& path, const std::function<void(std::ostream&)>& fill,
                    std::string& reason);

}  // namespace zolt
