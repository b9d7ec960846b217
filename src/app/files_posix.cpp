#include "files.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr int64_t kTooLarge = int64_t(1) << 31;

bool fail(int error, std::string* reason) {
  *reason = strerror(error);
  return false;
}

// What a file that is neither a regular file nor a folder is, for its reason.
const char* kind_of(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  return "of an unknown kind";
}
}  // namespace

bool read_named_file(const std::string& path, std::vector<unsigned char>* bytes, std::string* reason) {
  bytes->clear();
  // O_NONBLOCK: opening a FIFO with no writer, or some devices, would wait; what the file is
  // is known only once it is open (a stat first could race with a rename).
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  struct stat info;
  if (fd < 0) {
    const int error = errno;
    // A socket cannot be opened at all (ENXIO): say what it is rather than the open's words.
    if (stat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode)) {
      *reason = std::string("not a regular file: ") + kind_of(info.st_mode);
      return false;
    }
    return fail(error, reason);
  }
  bool ok = fstat(fd, &info) == 0 || fail(errno, reason);
  if (ok && S_ISDIR(info.st_mode)) ok = fail(EISDIR, reason);
  if (ok && !S_ISDIR(info.st_mode) && !S_ISREG(info.st_mode)) {
    *reason = std::string("not a regular file: ") + kind_of(info.st_mode);
    ok = false;
  }
  if (ok && fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) ok = fail(errno, reason);
  if (ok && info.st_size >= kTooLarge) {
    *reason = "file too large";
    ok = false;
  }
  if (ok && info.st_size > 0) bytes->reserve(static_cast<size_t>(info.st_size));
  // Read to the end rather than trust the size: a file that grows still comes out whole.
  unsigned char chunk[65536];
  while (ok) {
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = fail(errno, reason);
    if (n <= 0) break;
    if (static_cast<int64_t>(bytes->size()) + n >= kTooLarge) {
      *reason = "file too large";
      ok = false;
      break;
    }
    bytes->insert(bytes->end(), chunk, chunk + n);
  }
  close(fd);
  if (!ok) bytes->clear();
  return ok;
}

bool is_folder(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool list_folder(const std::string& path, std::vector<std::string>* names, std::string* reason) {
  names->clear();
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return fail(errno, reason);
  errno = 0;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names->push_back(name);
  }
  const int error = errno;
  closedir(dir);
  if (error != 0) return fail(error, reason);
  return true;
}
