// Makes reads of chosen sectors of one file fail with EIO, for the rescue
// test where no device-mapper is at hand: preloaded into the program under
// test, it fails every pread that touches a listed 512-byte sector of the
// file D2_FAIL_FILE names. D2_FAIL_SECTORS: "lba,lba,...".
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

static int Touches(int fd, unsigned long long offset, size_t length) {
  const char* file = getenv("D2_FAIL_FILE");
  const char* list = getenv("D2_FAIL_SECTORS");
  struct stat a, b;
  if (file == NULL || list == NULL || fstat(fd, &a) != 0 || stat(file, &b) != 0) return 0;
  if (a.st_dev != b.st_dev || a.st_ino != b.st_ino) return 0;
  for (const char* p = list; *p != '\0';) {
    char* end = NULL;
    const unsigned long long first = strtoull(p, &end, 10) * 512;
    if (end == p) break;
    if (first < offset + length && offset < first + 512) return 1;
    p = *end != '\0' ? end + 1 : end;
  }
  return 0;
}

ssize_t pread64(int fd, void* buffer, size_t length, off64_t offset) {
  static ssize_t (*real)(int, void*, size_t, off64_t);
  if (real == NULL) real = (ssize_t(*)(int, void*, size_t, off64_t))dlsym(RTLD_NEXT, "pread64");
  if (Touches(fd, (unsigned long long)offset, length)) {
    errno = EIO;
    return -1;
  }
  return real(fd, buffer, length, offset);
}

ssize_t pread(int fd, void* buffer, size_t length, off_t offset) {
  static ssize_t (*real)(int, void*, size_t, off_t);
  if (real == NULL) real = (ssize_t(*)(int, void*, size_t, off_t))dlsym(RTLD_NEXT, "pread");
  if (Touches(fd, (unsigned long long)offset, length)) {
    errno = EIO;
    return -1;
  }
  return real(fd, buffer, length, offset);
}
