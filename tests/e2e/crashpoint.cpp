// A crash at a chosen step, preloaded (LD_PRELOAD) into a real program, and
// a stop before a named file call, so that a test can change the files
// around the program at exactly that point.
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
//
// The stops see more calls than the crashes count: every call below that
// looks a file up, opens, reads the attributes of, locks or changes one.
// Their kinds, by the name the program calls (a 64-bit, fortified or old
// stat name counts as its plain one: open64 and __open_2 as open, stat64
// and __xstat as stat):
//
//   open openat creat mkstemp mkostemp mkstemps mkostemps
//   stat lstat fstat fstatat statx readlink readlinkat realpath
//   access faccessat euidaccess opendir fdopendir chdir fchdir
//   rename renameat renameat2 link linkat symlink symlinkat
//   unlink unlinkat remove rmdir mkdir mkdirat
//   truncate ftruncate fallocate fsync fdatasync
//   chmod fchmod fchmodat chown lchown fchown fchownat
//   flock fcntl (its locks and leases only)
//
// and one kind that is no file call: "wait", a sleep (nanosleep,
// clock_nanosleep, usleep), whose name is the time asked for in whole
// milliseconds ("wait:750:2" is the second wait of 750 ms, a pass's pause
// in marno), so that a test can stop a run at one of its pauses.
//
// Writes of data are no stop points: they name no file, and a run makes
// thousands. Calls glibc makes inside its own functions (the open inside
// opendir) and raw system calls (openat2, which has no wrapper) are not
// seen. What tells it where to stop:
//
//   STOP_FD=N           the descriptor, one end of a socket pair, that it
//                       reports a stop on and waits on;
//   STOP_AT=P[,P...]    the points. A point "kind:name:n" is the n-th call
//                       of that kind whose file's last path part is name;
//                       kind and name are globs ("*" any kind), the name in
//                       any letter case, an empty name any file; without
//                       ":n" every such call is a point. A plain number n is
//                       the n-th seen call of any kind. "*" alone stops
//                       before every seen call, to step a run call by call.
//                       Each point counts its own calls; a call that two
//                       points name stops once;
//   STOP_PROGRAM=NAME   only a process whose program name is NAME stops (or
//                       traces): a program it starts inherits the library,
//                       the environment and the descriptor;
//   STOP_TRACE_FILE=F   each seen call is appended to F as "N kind path".
//
// At a point it writes "stopped <kind> <path>\n" to STOP_FD (for a rename or
// a link both names, from and to, a blank between; each path as the kernel
// names it) and reads one byte from it: "k" kills the process (SIGKILL)
// before the call, any other byte lets it make the call and go on, and an
// end of file (the test closed its end) lets the rest of the run go on
// without stops. A descriptor's file is named by the path the kernel gives
// it, its last part matched as a path's is.
//
// The library's own I/O is made with raw system calls, so it is neither
// counted nor seen.
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <signal.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/socket.h>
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

// One stop point of STOP_AT.
struct Point {
  char kind[64];   // a glob of the kinds
  char name[256];  // a glob of the last path part; empty: any file
  long nth;        // 0: every call it names
  long seen;       // the calls it named so far
};

struct Stops {
  bool active;     // stop points or a trace, for this program
  int fd;          // STOP_FD; -1: no stops
  bool listening;  // the test has not closed its end
  int traceFd;     // STOP_TRACE_FILE; -1: none
  long seen;       // every seen call so far
  int points;
  Point point[64];
  bool inside;  // in the library's own work, which sees nothing
};
Stops stops = {false, -1, false, -1, 0, 0, {}, false};

// Our own output must not be counted, nor go through the wrappers below.
void RawWrite(int fd, const char* bytes, size_t length) {
  while (length > 0) {
    const long put = syscall(SYS_write, fd, bytes, length);
    if (put <= 0) return;
    bytes += put;
    length -= size_t(put);
  }
}

// The kind of file at a path (flags as fstatat's), unseen and uncounted.
bool RawMode(int directory, const char* path, int flags, mode_t& mode) {
  struct stat info;
  if (syscall(SYS_newfstatat, directory, path, &info, flags) != 0) {
    return false;
  }
  mode = info.st_mode;
  return true;
}

// "kind:name:n", "kind:name", "kind" or a plain n.
void AddPoint(char* text) {
  if (stops.points == int(sizeof stops.point / sizeof stops.point[0])) return;
  Point& point = stops.point[stops.points++];
  point = Point{};
  const size_t digits = strspn(text, "0123456789");
  if (digits > 0 && text[digits] == '\0') {
    snprintf(point.kind, sizeof point.kind, "*");
    point.nth = atol(text);
    return;
  }
  char* name = strchr(text, ':');
  if (name != nullptr) *name++ = '\0';
  char* nth = name != nullptr ? strchr(name, ':') : nullptr;
  if (nth != nullptr) *nth++ = '\0';
  snprintf(point.kind, sizeof point.kind, "%s", text[0] != '\0' ? text : "*");
  if (name != nullptr) snprintf(point.name, sizeof point.name, "%s", name);
  if (nth != nullptr) point.nth = atol(nth);
}

void StartStops() {
  const char* program = getenv("STOP_PROGRAM");
  if (program != nullptr && strcmp(program, program_invocation_short_name)) {
    return;
  }
  if (const char* file = getenv("STOP_TRACE_FILE")) {
    stops.traceFd =
        int(syscall(SYS_openat, AT_FDCWD, file,
                    O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
  }
  const char* fd = getenv("STOP_FD");
  const char* at = getenv("STOP_AT");
  if (fd != nullptr && at != nullptr &&
      syscall(SYS_fcntl, atoi(fd), F_GETFD) >= 0) {
    stops.fd = atoi(fd);
    stops.listening = true;
    static char points[8192];
    snprintf(points, sizeof points, "%s", at);
    char* rest = nullptr;
    for (char* one = strtok_r(points, ",", &rest); one != nullptr;
         one = strtok_r(nullptr, ",", &rest)) {
      AddPoint(one);
    }
  }
  stops.active = stops.traceFd >= 0 || (stops.fd >= 0 && stops.points > 0);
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
  StartStops();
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
  mode_t mode;
  if (!RawMode(fd, "", AT_EMPTY_PATH, mode)) return false;
  return S_ISREG(mode) || (directoriesToo && S_ISDIR(mode));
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
  mode_t mode;
  if (RawMode(directory, path, 0, mode) && !S_ISREG(mode)) return;
  CountPath(name, directory, path);
}

// The file a seen call names: a path relative to a directory descriptor
// (AT_FDCWD the current directory), or with no path the descriptor's own.
struct Named {
  int directory;
  const char* path;
  bool literal = false;  // a name that is no path: a wait's milliseconds
};
Named AtPath(int directory, const char* path) {
  return {directory, path != nullptr ? path : ""};
}
Named Path(const char* path) { return AtPath(AT_FDCWD, path); }
Named Descriptor(int fd) { return {fd, nullptr}; }
Named Literal(const char* text) { return {AT_FDCWD, text, true}; }
// What fstatat and statx name with AT_EMPTY_PATH and no path.
Named AtPathOrDescriptor(int directory, const char* path, int flags) {
  if ((flags & AT_EMPTY_PATH) != 0 && (path == nullptr || path[0] == '\0')) {
    return Descriptor(directory);
  }
  return AtPath(directory, path);
}

// The path as the kernel names the file: relative ones put after the
// directory they are relative to.
void FullPath(const Named& named, char (&full)[2048]) {
  if (named.literal) {
    snprintf(full, sizeof full, "%s", named.path);
    return;
  }
  char base[1024] = "";
  if (named.path == nullptr || named.path[0] != '/') {
    if (named.directory == AT_FDCWD) {
      if (syscall(SYS_getcwd, base, sizeof base) < 0) base[0] = '\0';
    } else {
      DescriptorPath(named.directory, base);
    }
  }
  if (named.path == nullptr) {
    snprintf(full, sizeof full, "%s", base);
  } else if (named.path[0] == '/') {
    snprintf(full, sizeof full, "%s", named.path);
  } else {
    snprintf(full, sizeof full, "%s/%s", base, named.path);
  }
}

// The last part of the path, without the slashes that may end it.
void LastPart(const Named& named, char (&part)[1024]) {
  char full[2048];
  const char* path = named.path;
  if (named.literal) {
    snprintf(part, sizeof part, "%s", path);
    return;
  }
  if (path == nullptr || path[0] == '\0') {
    FullPath(named, full);
    path = full;
  }
  size_t end = strlen(path);
  while (end > 1 && path[end - 1] == '/') --end;
  size_t start = end;
  while (start > 0 && path[start - 1] != '/') --start;
  const size_t length = end - start < sizeof part ? end - start : 0;
  memcpy(part, path + start, length);
  part[length] = '\0';
}

bool Names(const Point& point, const char* kind, const Named* names,
           int count) {
  if (fnmatch(point.kind, kind, 0) != 0) return false;
  if (point.name[0] == '\0') return true;
  for (int i = 0; i < count; ++i) {
    char part[1024];
    LastPart(names[i], part);
    if (fnmatch(point.name, part, FNM_CASEFOLD) == 0) return true;
  }
  return false;
}

// The report, then the test's answer.
void StopHere(const char* line, size_t length) {
  long sent =
      syscall(SYS_sendto, stops.fd, line, length, MSG_NOSIGNAL, nullptr, 0);
  if (sent < 0 && errno == ENOTSOCK) {
    sent = syscall(SYS_write, stops.fd, line, length);
  }
  if (sent != long(length)) {
    stops.listening = false;
    return;
  }
  for (;;) {
    char answer = 0;
    const long got = syscall(SYS_read, stops.fd, &answer, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      stops.listening = false;
      return;
    }
    if (answer == 'k') syscall(SYS_kill, syscall(SYS_getpid), SIGKILL);
    return;
  }
}

// One seen call, about to be made: a stop point may hold it here.
void Seen(const char* kind, const Named* names, int count) {
  if (!stops.active || stops.inside) return;
  stops.inside = true;
  const int saved = errno;
  ++stops.seen;
  bool stop = false;
  for (int i = 0; i < stops.points; ++i) {
    Point& point = stops.point[i];
    if (!Names(point, kind, names, count)) continue;
    ++point.seen;
    if (point.nth == 0 || point.seen == point.nth) stop = true;
  }
  stop = stop && stops.listening;
  if (stop || stops.traceFd >= 0) {
    char line[4400];
    int length = snprintf(line, sizeof line, "%s", kind);
    for (int i = 0; i < count; ++i) {
      char full[2048];
      FullPath(names[i], full);
      length +=
          snprintf(line + length, sizeof line - size_t(length), " %s", full);
    }
    length += snprintf(line + length, sizeof line - size_t(length), "\n");
    if (stops.traceFd >= 0) {
      char number[32];
      RawWrite(stops.traceFd, number,
               size_t(snprintf(number, sizeof number, "%ld ", stops.seen)));
      RawWrite(stops.traceFd, line, size_t(length));
    }
    if (stop) {
      char report[4500];
      const int reported = snprintf(report, sizeof report, "stopped %s", line);
      StopHere(report, size_t(reported));
    }
  }
  errno = saved;
  stops.inside = false;
}
void Seen(const char* kind, Named named) { Seen(kind, &named, 1); }
void Seen(const char* kind, Named from, Named to) {
  const Named both[2] = {from, to};
  Seen(kind, both, 2);
}

// A wait, named by the whole milliseconds it asks for.
void SeenWait(int64_t nanoseconds) {
  if (!stops.active) return;
  char ms[32];
  snprintf(ms, sizeof ms, "%lld",
           (long long)((nanoseconds + 500000) / 1000000));
  Seen("wait", Literal(ms));
}

template <typename F>
F Next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

#define NEXT(name) static const auto real = Next<decltype(&::name)>(#name)

// The stat names of glibc before 2.33, kept for programs linked against
// one; only their versioned symbols are left, under the version that
// first had them on each architecture.
template <typename F>
F Compat(const char* name) {
  static const char* const kVersions[] = {"GLIBC_2.2.5", "GLIBC_2.17",
                                          "GLIBC_2.0",   "GLIBC_2.2",
                                          "GLIBC_2.27",  "GLIBC_2.3"};
  for (const char* version : kVersions) {
    if (void* found = dlvsym(RTLD_NEXT, name, version)) {
      return reinterpret_cast<F>(found);
    }
  }
  return nullptr;
}

#define COMPAT(type, name) static const auto real = Compat<type>(#name)

mode_t ModeOf(int flags, va_list arguments) {
  return (flags & (O_CREAT | O_TMPFILE)) != 0 ? mode_t(va_arg(arguments, int))
                                              : 0;
}

// The fcntl commands that lock a file or lease it.
bool LocksOrLeases(int command) {
  switch (command) {
    case F_SETLK:
    case F_SETLKW:
    case F_OFD_SETLK:
    case F_OFD_SETLKW:
    case F_GETLK:
    case F_OFD_GETLK:
    case F_SETLEASE:
    case F_GETLEASE:
      return true;
    default:
      return false;
  }
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  NEXT(open);
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = ModeOf(flags, arguments);
  va_end(arguments);
  Seen("open", Path(path));
  CountOpen("open", AT_FDCWD, path, flags);
  return real(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  NEXT(open64);
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = ModeOf(flags, arguments);
  va_end(arguments);
  Seen("open", Path(path));
  CountOpen("open", AT_FDCWD, path, flags);
  return real(path, flags, mode);
}

int __open_2(const char* path, int flags) {
  static const auto real = Next<int (*)(const char*, int)>("__open_2");
  Seen("open", Path(path));
  CountOpen("open", AT_FDCWD, path, flags);
  return real(path, flags);
}

int __open64_2(const char* path, int flags) {
  static const auto real = Next<int (*)(const char*, int)>("__open64_2");
  Seen("open", Path(path));
  CountOpen("open", AT_FDCWD, path, flags);
  return real(path, flags);
}

int openat(int directory, const char* path, int flags, ...) {
  NEXT(openat);
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = ModeOf(flags, arguments);
  va_end(arguments);
  Seen("openat", AtPath(directory, path));
  CountOpen("openat", directory, path, flags);
  return real(directory, path, flags, mode);
}

int openat64(int directory, const char* path, int flags, ...) {
  NEXT(openat64);
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = ModeOf(flags, arguments);
  va_end(arguments);
  Seen("openat", AtPath(directory, path));
  CountOpen("openat", directory, path, flags);
  return real(directory, path, flags, mode);
}

int __openat_2(int directory, const char* path, int flags) {
  static const auto real = Next<int (*)(int, const char*, int)>("__openat_2");
  Seen("openat", AtPath(directory, path));
  CountOpen("openat", directory, path, flags);
  return real(directory, path, flags);
}

int creat(const char* path, mode_t mode) {
  NEXT(creat);
  Seen("creat", Path(path));
  CountOpen("creat", AT_FDCWD, path, O_CREAT | O_TRUNC | O_WRONLY);
  return real(path, mode);
}

int creat64(const char* path, mode_t mode) {
  NEXT(creat64);
  Seen("creat", Path(path));
  CountOpen("creat", AT_FDCWD, path, O_CREAT | O_TRUNC | O_WRONLY);
  return real(path, mode);
}

// The temporary files of a copy: glibc opens them inside, out of our sight.
int mkstemp(char* pattern) {
  NEXT(mkstemp);
  Seen("mkstemp", Path(pattern));
  CountPath("mkstemp", AT_FDCWD, pattern);
  return real(pattern);
}

int mkostemp(char* pattern, int flags) {
  NEXT(mkostemp);
  Seen("mkostemp", Path(pattern));
  CountPath("mkostemp", AT_FDCWD, pattern);
  return real(pattern, flags);
}

int mkstemps(char* pattern, int suffix) {
  NEXT(mkstemps);
  Seen("mkstemps", Path(pattern));
  CountPath("mkstemps", AT_FDCWD, pattern);
  return real(pattern, suffix);
}

int mkostemps(char* pattern, int suffix, int flags) {
  NEXT(mkostemps);
  Seen("mkostemps", Path(pattern));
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
  Seen("ftruncate", Descriptor(fd));
  CountDescriptor("ftruncate", fd);
  return real(fd, length);
}

int ftruncate64(int fd, off64_t length) {
  NEXT(ftruncate64);
  Seen("ftruncate", Descriptor(fd));
  CountDescriptor("ftruncate", fd);
  return real(fd, length);
}

int truncate(const char* path, off_t length) {
  NEXT(truncate);
  Seen("truncate", Path(path));
  CountPath("truncate", AT_FDCWD, path);
  return real(path, length);
}

int fallocate(int fd, int mode, off_t offset, off_t length) {
  NEXT(fallocate);
  Seen("fallocate", Descriptor(fd));
  CountDescriptor("fallocate", fd);
  return real(fd, mode, offset, length);
}

// A flush of a directory makes a rename or a new name durable: a step too.
int fsync(int fd) {
  NEXT(fsync);
  Seen("fsync", Descriptor(fd));
  CountDescriptor("fsync", fd, true);
  return real(fd);
}

int fdatasync(int fd) {
  NEXT(fdatasync);
  Seen("fdatasync", Descriptor(fd));
  CountDescriptor("fdatasync", fd, true);
  return real(fd);
}

int fchmod(int fd, mode_t mode) {
  NEXT(fchmod);
  Seen("fchmod", Descriptor(fd));
  CountDescriptor("fchmod", fd, true);
  return real(fd, mode);
}

int fchown(int fd, uid_t owner, gid_t group) {
  NEXT(fchown);
  Seen("fchown", Descriptor(fd));
  CountDescriptor("fchown", fd, true);
  return real(fd, owner, group);
}

int chmod(const char* path, mode_t mode) {
  NEXT(chmod);
  Seen("chmod", Path(path));
  CountPath("chmod", AT_FDCWD, path);
  return real(path, mode);
}

int fchmodat(int directory, const char* path, mode_t mode, int flags) {
  NEXT(fchmodat);
  Seen("fchmodat", AtPath(directory, path));
  CountPath("fchmodat", directory, path);
  return real(directory, path, mode, flags);
}

int chown(const char* path, uid_t owner, gid_t group) {
  NEXT(chown);
  Seen("chown", Path(path));
  CountPath("chown", AT_FDCWD, path);
  return real(path, owner, group);
}

int lchown(const char* path, uid_t owner, gid_t group) {
  NEXT(lchown);
  Seen("lchown", Path(path));
  CountPath("lchown", AT_FDCWD, path);
  return real(path, owner, group);
}

int fchownat(int directory, const char* path, uid_t owner, gid_t group,
             int flags) {
  NEXT(fchownat);
  Seen("fchownat", AtPath(directory, path));
  CountPath("fchownat", directory, path);
  return real(directory, path, owner, group, flags);
}

int rename(const char* from, const char* to) {
  NEXT(rename);
  Seen("rename", Path(from), Path(to));
  CountPath("rename", AT_FDCWD, from);
  return real(from, to);
}

int renameat(int fromDirectory, const char* from, int toDirectory,
             const char* to) {
  NEXT(renameat);
  Seen("renameat", AtPath(fromDirectory, from), AtPath(toDirectory, to));
  CountPath("renameat", fromDirectory, from);
  return real(fromDirectory, from, toDirectory, to);
}

int renameat2(int fromDirectory, const char* from, int toDirectory,
              const char* to, unsigned int flags) {
  NEXT(renameat2);
  Seen("renameat2", AtPath(fromDirectory, from), AtPath(toDirectory, to));
  CountPath("renameat2", fromDirectory, from);
  return real(fromDirectory, from, toDirectory, to, flags);
}

int link(const char* from, const char* to) {
  NEXT(link);
  Seen("link", Path(from), Path(to));
  CountPath("link", AT_FDCWD, to);
  return real(from, to);
}

int linkat(int fromDirectory, const char* from, int toDirectory, const char* to,
           int flags) {
  NEXT(linkat);
  Seen("linkat", AtPath(fromDirectory, from), AtPath(toDirectory, to));
  CountPath("linkat", toDirectory, to);
  return real(fromDirectory, from, toDirectory, to, flags);
}

int symlink(const char* target, const char* path) {
  NEXT(symlink);
  Seen("symlink", Path(path));
  CountPath("symlink", AT_FDCWD, path);
  return real(target, path);
}

int unlink(const char* path) {
  NEXT(unlink);
  Seen("unlink", Path(path));
  CountPath("unlink", AT_FDCWD, path);
  return real(path);
}

int unlinkat(int directory, const char* path, int flags) {
  NEXT(unlinkat);
  Seen("unlinkat", AtPath(directory, path));
  CountPath("unlinkat", directory, path);
  return real(directory, path, flags);
}

int remove(const char* path) {
  NEXT(remove);
  Seen("remove", Path(path));
  CountPath("remove", AT_FDCWD, path);
  return real(path);
}

int mkdir(const char* path, mode_t mode) {
  NEXT(mkdir);
  Seen("mkdir", Path(path));
  CountPath("mkdir", AT_FDCWD, path);
  return real(path, mode);
}

int rmdir(const char* path) {
  NEXT(rmdir);
  Seen("rmdir", Path(path));
  CountPath("rmdir", AT_FDCWD, path);
  return real(path);
}

// The calls below are seen and never counted: they change no file, or the
// crash sweep has never counted them.

int stat(const char* path, struct stat* info) {
  NEXT(stat);
  Seen("stat", Path(path));
  return real(path, info);
}

int stat64(const char* path, struct stat64* info) {
  NEXT(stat64);
  Seen("stat", Path(path));
  return real(path, info);
}

int lstat(const char* path, struct stat* info) {
  NEXT(lstat);
  Seen("lstat", Path(path));
  return real(path, info);
}

int lstat64(const char* path, struct stat64* info) {
  NEXT(lstat64);
  Seen("lstat", Path(path));
  return real(path, info);
}

int fstat(int fd, struct stat* info) {
  NEXT(fstat);
  Seen("fstat", Descriptor(fd));
  return real(fd, info);
}

int fstat64(int fd, struct stat64* info) {
  NEXT(fstat64);
  Seen("fstat", Descriptor(fd));
  return real(fd, info);
}

int fstatat(int directory, const char* path, struct stat* info, int flags) {
  NEXT(fstatat);
  Seen("fstatat", AtPathOrDescriptor(directory, path, flags));
  return real(directory, path, info, flags);
}

int fstatat64(int directory, const char* path, struct stat64* info, int flags) {
  NEXT(fstatat64);
  Seen("fstatat", AtPathOrDescriptor(directory, path, flags));
  return real(directory, path, info, flags);
}

int statx(int directory, const char* path, int flags, unsigned int mask,
          struct statx* info) {
  NEXT(statx);
  Seen("statx", AtPathOrDescriptor(directory, path, flags));
  return real(directory, path, flags, mask, info);
}

int __xstat(int version, const char* path, struct stat* info) {
  COMPAT(int (*)(int, const char*, struct stat*), __xstat);
  Seen("stat", Path(path));
  return real(version, path, info);
}

int __xstat64(int version, const char* path, struct stat64* info) {
  COMPAT(int (*)(int, const char*, struct stat64*), __xstat64);
  Seen("stat", Path(path));
  return real(version, path, info);
}

int __lxstat(int version, const char* path, struct stat* info) {
  COMPAT(int (*)(int, const char*, struct stat*), __lxstat);
  Seen("lstat", Path(path));
  return real(version, path, info);
}

int __lxstat64(int version, const char* path, struct stat64* info) {
  COMPAT(int (*)(int, const char*, struct stat64*), __lxstat64);
  Seen("lstat", Path(path));
  return real(version, path, info);
}

int __fxstat(int version, int fd, struct stat* info) {
  COMPAT(int (*)(int, int, struct stat*), __fxstat);
  Seen("fstat", Descriptor(fd));
  return real(version, fd, info);
}

int __fxstat64(int version, int fd, struct stat64* info) {
  COMPAT(int (*)(int, int, struct stat64*), __fxstat64);
  Seen("fstat", Descriptor(fd));
  return real(version, fd, info);
}

int __fxstatat(int version, int directory, const char* path, struct stat* info,
               int flags) {
  COMPAT(int (*)(int, int, const char*, struct stat*, int), __fxstatat);
  Seen("fstatat", AtPathOrDescriptor(directory, path, flags));
  return real(version, directory, path, info, flags);
}

int __fxstatat64(int version, int directory, const char* path,
                 struct stat64* info, int flags) {
  COMPAT(int (*)(int, int, const char*, struct stat64*, int), __fxstatat64);
  Seen("fstatat", AtPathOrDescriptor(directory, path, flags));
  return real(version, directory, path, info, flags);
}

ssize_t readlink(const char* path, char* buffer, size_t size) {
  NEXT(readlink);
  Seen("readlink", Path(path));
  return real(path, buffer, size);
}

ssize_t __readlink_chk(const char* path, char* buffer, size_t size,
                       size_t room) {
  static const auto real =
      Next<ssize_t (*)(const char*, char*, size_t, size_t)>("__readlink_chk");
  Seen("readlink", Path(path));
  return real(path, buffer, size, room);
}

ssize_t readlinkat(int directory, const char* path, char* buffer, size_t size) {
  NEXT(readlinkat);
  Seen("readlinkat", AtPath(directory, path));
  return real(directory, path, buffer, size);
}

ssize_t __readlinkat_chk(int directory, const char* path, char* buffer,
                         size_t size, size_t room) {
  static const auto real =
      Next<ssize_t (*)(int, const char*, char*, size_t, size_t)>(
          "__readlinkat_chk");
  Seen("readlinkat", AtPath(directory, path));
  return real(directory, path, buffer, size, room);
}

char* realpath(const char* path, char* resolved) {
  NEXT(realpath);
  Seen("realpath", Path(path));
  return real(path, resolved);
}

char* __realpath_chk(const char* path, char* resolved, size_t room) {
  static const auto real =
      Next<char* (*)(const char*, char*, size_t)>("__realpath_chk");
  Seen("realpath", Path(path));
  return real(path, resolved, room);
}

int access(const char* path, int mode) {
  NEXT(access);
  Seen("access", Path(path));
  return real(path, mode);
}

int faccessat(int directory, const char* path, int mode, int flags) {
  NEXT(faccessat);
  Seen("faccessat", AtPathOrDescriptor(directory, path, flags));
  return real(directory, path, mode, flags);
}

int euidaccess(const char* path, int mode) {
  NEXT(euidaccess);
  Seen("euidaccess", Path(path));
  return real(path, mode);
}

int eaccess(const char* path, int mode) {
  NEXT(eaccess);
  Seen("euidaccess", Path(path));
  return real(path, mode);
}

DIR* opendir(const char* path) {
  NEXT(opendir);
  Seen("opendir", Path(path));
  return real(path);
}

DIR* fdopendir(int fd) {
  NEXT(fdopendir);
  Seen("fdopendir", Descriptor(fd));
  return real(fd);
}

int chdir(const char* path) {
  NEXT(chdir);
  Seen("chdir", Path(path));
  return real(path);
}

int fchdir(int fd) {
  NEXT(fchdir);
  Seen("fchdir", Descriptor(fd));
  return real(fd);
}

int symlinkat(const char* target, int directory, const char* path) {
  NEXT(symlinkat);
  Seen("symlinkat", AtPath(directory, path));
  return real(target, directory, path);
}

int mkdirat(int directory, const char* path, mode_t mode) {
  NEXT(mkdirat);
  Seen("mkdirat", AtPath(directory, path));
  return real(directory, path, mode);
}

int flock(int fd, int operation) {
  NEXT(flock);
  Seen("flock", Descriptor(fd));
  return real(fd, operation);
}

// glibc takes the third argument as a pointer whatever the command.
int fcntl(int fd, int command, ...) {
  NEXT(fcntl);
  va_list arguments;
  va_start(arguments, command);
  void* argument = va_arg(arguments, void*);
  va_end(arguments);
  if (LocksOrLeases(command)) Seen("fcntl", Descriptor(fd));
  return real(fd, command, argument);
}

int fcntl64(int fd, int command, ...) {
  NEXT(fcntl64);
  va_list arguments;
  va_start(arguments, command);
  void* argument = va_arg(arguments, void*);
  va_end(arguments);
  if (LocksOrLeases(command)) Seen("fcntl", Descriptor(fd));
  return real(fd, command, argument);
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
  SeenWait(int64_t(wanted->tv_sec) * 1000000000 + wanted->tv_nsec);
  if (!state.noWaits) return real(wanted, left);
  state.skippedNs += int64_t(wanted->tv_sec) * 1000000000 + wanted->tv_nsec;
  if (left != nullptr) *left = timespec{0, 0};
  return 0;
}

int clock_nanosleep(clockid_t clock, int flags, const struct timespec* wanted,
                    struct timespec* left) {
  NEXT(clock_nanosleep);
  int64_t ahead = int64_t(wanted->tv_sec) * 1000000000 + wanted->tv_nsec;
  if ((flags & TIMER_ABSTIME) != 0) {
    struct timespec now;
    clock_gettime(clock, &now);
    ahead = (int64_t(wanted->tv_sec) - now.tv_sec) * 1000000000 +
            (wanted->tv_nsec - now.tv_nsec);
    if (ahead < 0) ahead = 0;
  }
  SeenWait(ahead);
  if (!state.noWaits) return real(clock, flags, wanted, left);
  state.skippedNs += ahead;
  if (left != nullptr) *left = timespec{0, 0};
  return 0;
}

int usleep(useconds_t microseconds) {
  NEXT(usleep);
  SeenWait(int64_t(microseconds) * 1000);
  if (!state.noWaits) return real(microseconds);
  state.skippedNs += int64_t(microseconds) * 1000;
  return 0;
}

}  // extern "C"
