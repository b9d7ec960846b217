#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fileio.h"

namespace {

constexpr int kFiles = 256;
int descriptors[kFiles];  // descriptor + 1 for each file number; 0 = not open

int descriptor(int number) {
  if (number < 1 || number >= kFiles) return -1;
  return descriptors[number] - 1;
}

}  // namespace

bool file_open(int number, const char* name) {
  if (number < 1 || number >= kFiles || name == nullptr) return false;
  file_close(number);
  int fd = open(name, O_RDWR | O_CLOEXEC);
  // O_EXCL: a file that exists but is not writable must not be truncated or replaced.
  if (fd < 0) fd = open(name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) fd = open(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  descriptors[number] = fd + 1;
  return true;
}

int64_t file_length(int number) {
  int fd = descriptor(number);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) return 0;
  return static_cast<int64_t>(st.st_size);
}

void file_read(int number, void* dst, int64_t n) {
  int fd = descriptor(number);
  if (fd < 0 || dst == nullptr || n <= 0) return;
  unsigned char* out = static_cast<unsigned char*>(dst);
  int64_t done = 0;
  while (done < n) {
    int64_t want = n - done;
    if (want > (1 << 30)) want = 1 << 30;
    ssize_t got = read(fd, out + done, static_cast<size_t>(want));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += got;
  }
  memset(out + done, 0, static_cast<size_t>(n - done));
}

void file_close(int number) {
  int fd = descriptor(number);
  if (fd < 0) return;
  close(fd);
  descriptors[number] = 0;
}
