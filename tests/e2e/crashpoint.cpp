// A crash at a chosen step, preloaded (LD_PRELOAD) into a real program.
//
// It counts the calls by which the process changes a file: an open that
// creates, truncates or may write a regular file, writes and truncations of
// regular files, flushes to disk, changes of mode or owner, and every
// rename, link and removal of a name. The environment tells it what to do:
//
//   CRASH_AT=N          the process kills itself with SIGKILL right before
//                       counted call N (from 1), which is then never made;
//   CRASH_COUNT_FILE=F  at a normal exit the number of counted calls is
//                       written to F, in decimal;
//   CRASH_TRACE_FILE=F  each counted call is appended to F as a line
//                       "N name path", the path as the kernel names it;
//   CRASH_NO_WAITS=1    sleeps return at once and the clocks jump ahead by
//                       the time asked for: the program's pauses for the
//                       operator's eye change no file and would only make a
//                       sweep of hundreds of runs slow.
//
// Only the calls the process makes through the C library's exported names
// are seen; the counts are the same in every run of the same build on the
// same input, which is what a sweep needs.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

namespace {

struct State {
  long count;
  long crashAt;  // 0: never
  bool noWaits;
  int64_t skippedNs;  // the sleeps not slept, added to every clock
  char countFile[4096];
  int traceFd;  // -1: no trace
};
State state = {0, 0, false, 0, {}, -1};

// Our own output must not be counted, nor go through the wrappers below.
void RawWrite(int fd, const char* bytes, size_t length) {
  while (length > 0) {
    const long put = syscall(SYS_write, fd, bytes, length);
    if (put <= 0) return;
    bytes += put;
    length -= size_t(put);
  }
}

__attribute__((constructor)) void Start() {
  if (const char* at = getenv("CRASH_AT")) state.crashAt = atol(at);
  if (const char* file = getenv("CRASH_COUNT_FILE")) {
    snprintf(state.countFile, sizeof state.countFile, "%s", file);
  }
  if (const char* file = getenv("CRASH_TRACE_FILE")) {
    state.traceFd =
        int(syscall(SYS_openat, AT_FDCWD, file,
                    O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
  }
  const char* waits = getenv("CRASH_NO_WAITS");
  state.noWaits = waits != nullptr && strcmp(waits, "1") == 0;
}

__attribute__((destructor)) void Stop() {
  if (state.countFile[0] == '\0') return;
  const int fd = int(syscall(SYS_openat, AT_FDCWD, state.countFile,
                             O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (fd < 0) return;
  char line[32];
  const int length = snprintf(line, sizeof line, "%ld\n", state.count);
  RawWrite(fd, line, size_t(length));
  syscall(SYS_close, fd);
}

// The path of a descriptor, for the trace.
void DescriptorPath(int fd, char (&path)[1024]) {
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const long length =
      syscall(SYS_readlinkat, AT_FDCWD, link, path, sizeof path - 1);
  path[length > 0 ? length : 0] = '\0';
}

// One counted call, about to be made. The crash happens here, before it.
void Count(const char* name, const char* path) {
  ++state.count;
  if (state.traceFd >= 0) {
    char line[1200];
    const int length = snprintf(line, sizeof line, "%ld %s %s\n", state.count,
                                name, path != nullptr ? path : "");
    RawWrite(state.traceFd, line,
             size_t(length) < sizeof line ? size_t(length) : sizeof line - 1);
  }
  if (state.count == state.crashAt) {
    syscall(SYS_kill, syscall(SYS_getpid), SIGKILL);
  }
}

void CountPath(const char* name, int directory, const char* path) {
  if (state.traceFd < 0 || path == nullptr || path[0] == '/') {
    return Count(name, path);
  }
  char full[1024];
  if (directory != AT_FDCWD) {
    // A name inside a held directory: that directory's path in front.
    DescriptorPath(directory, full);
    if (full[0] == '\0') return Count(name, path);
  } else if (getcwd(full, sizeof full) == nullptr) {
    return Count(name, path);
  }
  const size_t used = strlen(full);
  snprintf(full + used, sizeof full - used, "/%s", path);
  Count(name, full);
}

bool CountsDescriptor(int fd, bool directoriesToo) {
  struct stat info;
  if (fstat(fd, &info) != 0) return false;
  return S_ISREG(info.st_mode) || (directoriesToo && S_ISDIR(info.st_mode));
}

void CountDescriptor(const char* name, int fd, bool directoriesToo = false) {
  if (!CountsDescriptor(fd, directoriesToo)) return;
  char path[1024] = "";
  if (state.traceFd >= 0) DescriptorPath(fd, path);
  Count(name, path);
}

// An open changes a file when it may create, truncate or write one. A name
// that exists and is not a regular file (a terminal, /dev/null) is left out.
void CountOpen(const char* name, int directory, const char* path, int flags) {
  const bool writes = (flags & O_ACCMODE) != O_RDONLY;
  if (!writes && (flags & (O_CREAT | O_TRUNC)) == 0) return;
  struct stat info;
  if (fstatat(directory, path, &info, 0) == 0 && !S_ISREG(info.st_mode)) {
    return;
  }
  CountPath(name, directory, path);
}

template <typename F>
F Next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

#define NEXT(name) static const auto real = Next<decltype(&::name)>(#name)

mode_t ModeOf(int flags, va_list arguments) {
  return (flags & (O_CREAT | O_TMPFILE)) != 0 ? mode_t(va_arg(arguments, int))
                                              : 0;
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  NEXT(open);
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = ModeOf(flags, arguments);
  va_end(arguments);
  CountOpen("open", AT_FDCWD, path, flags);
  return real(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  NEXT(open64);
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = ModeOf(flags, arguments);
  va_end(arguments);
  CountOpen("open", AT_FDCWD, path, flags);
  return real(path, flags, mode);
}

int __open_2(const char* path, int flags) {
  static const auto real = Next<int (*)(const char*, int)>("__open_2");
  CountOpen("open", AT_FDCWD, path, flags);
  return real(path, flags);
}

int __open64_2(const char* path, int flags) {
  static const auto real = Next<int (*)(const char*, int)>("__open64_2");
  CountOpen("open", AT_FDCWD, path, flags);
  return real(path, flags);
}

int openat(int directory, const char* path, int flags, ...) {
  NEXT(openat);
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = ModeOf(flags, arguments);
  va_end(arguments);
  CountOpen("openat", directory, path, flags);
  return real(directory, path, flags, mode);
}

int openat64(int directory, const char* path, int flags, ...) {
  NEXT(openat64);
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = ModeOf(flags, arguments);
  va_end(arguments);
  CountOpen("openat", directory, path, flags);
  return real(directory, path, flags, mode);
}

int __openat_2(int directory, const char* path, int flags) {
  static const auto real = Next<int (*)(int, const char*, int)>("__openat_2");
  CountOpen("openat", directory, path, flags);
  return real(directory, path, flags);
}

int creat(const char* path, mode_t mode) {
  NEXT(creat);
  CountOpen("creat", AT_FDCWD, path, O_CREAT | O_TRUNC | O_WRONLY);
  return real(path, mode);
}

int creat64(const char* path, mode_t mode) {
  NEXT(creat64);
  CountOpen("creat", AT_FDCWD, path, O_CREAT | O_TRUNC | O_WRONLY);
  return real(path, mode);
}

// The temporary files of a copy: glibc opens them inside, out of our sight.
int mkstemp(char* pattern) {
  NEXT(mkstemp);
  CountPath("mkstemp", AT_FDCWD, pattern);
  return real(pattern);
}

int mkostemp(char* pattern, int flags) {
  NEXT(mkostemp);
  CountPath("mkostemp", AT_FDCWD, pattern);
  return real(pattern, flags);
}

int mkstemps(char* pattern, int suffix) {
  NEXT(mkstemps);
  CountPath("mkstemps", AT_FDCWD, pattern);
  return real(pattern, suffix);
}

int mkostemps(char* pattern, int suffix, int flags) {
  NEXT(mkostemps);
  CountPath("mkostemps", AT_FDCWD, pattern);
  return real(pattern, suffix, flags);
}

ssize_t write(int fd, const void* buffer, size_t count) {
  NEXT(write);
  CountDescriptor("write", fd);
  return real(fd, buffer, count);
}

ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset) {
  NEXT(pwrite);
  CountDescriptor("pwrite", fd);
  return real(fd, buffer, count, offset);
}

ssize_t pwrite64(int fd, const void* buffer, size_t count, off64_t offset) {
  NEXT(pwrite64);
  CountDescriptor("pwrite", fd);
  return real(fd, buffer, count, offset);
}

ssize_t writev(int fd, const struct iovec* vector, int count) {
  NEXT(writev);
  CountDescriptor("writev", fd);
  return real(fd, vector, count);
}

ssize_t pwritev(int fd, const struct iovec* vector, int count, off_t offset) {
  NEXT(pwritev);
  CountDescriptor("pwritev", fd);
  return real(fd, vector, count, offset);
}

ssize_t copy_file_range(int in, off64_t* inOffset, int out, off64_t* outOffset,
                        size_t length, unsigned int flags) {
  NEXT(copy_file_range);
  CountDescriptor("copy_file_range", out);
  return real(in, inOffset, out, outOffset, length, flags);
}

int ftruncate(int fd, off_t length) {
  NEXT(ftruncate);
  CountDescriptor("ftruncate", fd);
  return real(fd, length);
}

int ftruncate64(int fd, off64_t length) {
  NEXT(ftruncate64);
  CountDescriptor("ftruncate", fd);
  return real(fd, length);
}

int truncate(const char* path, off_t length) {
  NEXT(truncate);
  CountPath("truncate", AT_FDCWD, path);
  return real(path, length);
}

int fallocate(int fd, int mode, off_t offset, off_t length) {
  NEXT(fallocate);
  CountDescriptor("fallocate", fd);
  return real(fd, mode, offset, length);
}

// A flush of a directory makes a rename or a new name durable: a step too.
int fsync(int fd) {
  NEXT(fsync);
  CountDescriptor("fsync", fd, true);
  return real(fd);
}

int fdatasync(int fd) {
  NEXT(fdatasync);
  CountDescriptor("fdatasync", fd, true);
  return real(fd);
}

int fchmod(int fd, mode_t mode) {
  NEXT(fchmod);
  CountDescriptor("fchmod", fd, true);
  return real(fd, mode);
}

int fchown(int fd, uid_t owner, gid_t group) {
  NEXT(fchown);
  CountDescriptor("fchown", fd, true);
  return real(fd, owner, group);
}

int chmod(const char* path, mode_t mode) {
  NEXT(chmod);
  CountPath("chmod", AT_FDCWD, path);
  return real(path, mode);
}

int fchmodat(int directory, const char* path, mode_t mode, int flags) {
  NEXT(fchmodat);
  CountPath("fchmodat", directory, path);
  return real(directory, path, mode, flags);
}

int chown(const char* path, uid_t owner, gid_t group) {
  NEXT(chown);
  CountPath("chown", AT_FDCWD, path);
  return real(path, owner, group);
}

int lchown(const char* path, uid_t owner, gid_t group) {
  NEXT(lchown);
  CountPath("lchown", AT_FDCWD, path);
  return real(path, owner, group);
}

int fchownat(int directory, const char* path, uid_t owner, gid_t group,
             int flags) {
  NEXT(fchownat);
  CountPath("fchownat", directory, path);
  return real(directory, path, owner, group, flags);
}

int rename(const char* from, const char* to) {
  NEXT(rename);
  CountPath("rename", AT_FDCWD, from);
  return real(from, to);
}

int renameat(int fromDirectory, const char* from, int toDirectory,
             const char* to) {
  NEXT(renameat);
  CountPath("renameat", fromDirectory, from);
  return real(fromDirectory, from, toDirectory, to);
}

int renameat2(int fromDirectory, const char* from, int toDirectory,
              const char* to, unsigned int flags) {
  NEXT(renameat2);
  CountPath("renameat2", fromDirectory, from);
  return real(fromDirectory, from, toDirectory, to, flags);
}

int link(const char* from, const char* to) {
  NEXT(link);
  CountPath("link", AT_FDCWD, to);
  return real(from, to);
}

int linkat(int fromDirectory, const char* from, int toDirectory, const char* to,
           int flags) {
  NEXT(linkat);
  CountPath("linkat", toDirectory, to);
  return real(fromDirectory, from, toDirectory, to, flags);
}

int symlink(const char* target, const char* path) {
  NEXT(symlink);
  CountPath("symlink", AT_FDCWD, path);
  return real(target, path);
}

int unlink(const char* path) {
  NEXT(unlink);
  CountPath("unlink", AT_FDCWD, path);
  return real(path);
}

int unlinkat(int directory, const char* path, int flags) {
  NEXT(unlinkat);
  CountPath("unlinkat", directory, path);
  return real(directory, path, flags);
}

int remove(const char* path) {
  NEXT(remove);
  CountPath("remove", AT_FDCWD, path);
  return real(path);
}

int mkdir(const char* path, mode_t mode) {
  NEXT(mkdir);
  CountPath("mkdir", AT_FDCWD, path);
  return real(path, mode);
}

int rmdir(const char* path) {
  NEXT(rmdir);
  CountPath("rmdir", AT_FDCWD, path);
  return real(path);
}

int clock_gettime(clockid_t clock, struct timespec* now) {
  NEXT(clock_gettime);
  const int result = real(clock, now);
  const bool cpuClock = clock == CLOCK_PROCESS_CPUTIME_ID ||
                        clock == CLOCK_THREAD_CPUTIME_ID || clock < 0;
  if (result == 0 && state.skippedNs != 0 && !cpuClock) {
    const int64_t ns = int64_t(now->tv_nsec) + state.skippedNs;
    now->tv_sec += time_t(ns / 1000000000);
    now->tv_nsec = long(ns % 1000000000);
  }
  return result;
}

int nanosleep(const struct timespec* wanted, struct timespec* left) {
  NEXT(nanosleep);
  if (!state.noWaits) return real(wanted, left);
  state.skippedNs += int64_t(wanted->tv_sec) * 1000000000 + wanted->tv_nsec;
  if (left != nullptr) *left = timespec{0, 0};
  return 0;
}

int clock_nanosleep(clockid_t clock, int flags, const struct timespec* wanted,
                    struct timespec* left) {
  NEXT(clock_nanosleep);
  if (!state.noWaits) return real(clock, flags, wanted, left);
  if ((flags & TIMER_ABSTIME) != 0) {
    struct timespec now;
    clock_gettime(clock, &now);
    const int64_t ahead = (int64_t(wanted->tv_sec) - now.tv_sec) * 1000000000 +
                          (wanted->tv_nsec - now.tv_nsec);
    if (ahead > 0) state.skippedNs += ahead;
  } else {
    state.skippedNs += int64_t(wanted->tv_sec) * 1000000000 + wanted->tv_nsec;
  }
  if (left != nullptr) *left = timespec{0, 0};
  return 0;
}

int usleep(useconds_t microseconds) {
  NEXT(usleep);
  if (!state.noWaits) return real(microseconds);
  state.skippedNs += int64_t(microseconds) * 1000;
  return 0;
}

}  // extern "C"
