#include "outfile.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
bool fail(int error, std::string* reason) {
  *reason = strerror(error);
  return false;
}

bool is_folder(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}
}  // namespace

bool make_folders(const std::string& path, std::string* reason) {
  if (path.empty() || is_folder(path)) return true;
  const size_t slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0 && !make_folders(path.substr(0, slash), reason)) return false;
  if (mkdir(path.c_str(), 0777) == 0 || (errno == EEXIST && is_folder(path))) return true;
  return fail(errno == EEXIST ? ENOTDIR : errno, reason);
}

bool write_whole_file(const std::string& path, const std::vector<unsigned char>& bytes, std::string* reason) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return fail(errno, reason);
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      close(fd);
      return fail(error, reason);
    }
    done += static_cast<size_t>(n);
  }
  if (close(fd) != 0) return fail(errno, reason);
  return true;
}
