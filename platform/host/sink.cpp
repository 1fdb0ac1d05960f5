// The output buffer of the terminal and the one write it goes out in.
#include "platform/host/sink.h"

#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include <cstring>

namespace platform::host {

void WriteAll(int fd, const char* bytes, size_t length) {
  while (length > 0) {
    const ssize_t n = write(fd, bytes, length);
    if (n > 0) {
      bytes += n;
      length -= static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      pollfd p{fd, POLLOUT, 0};
      poll(&p, 1, 100);
    } else {
      return;  // the terminal is gone: nothing more to show
    }
  }
}

void Send(Sink& sink) {
  if (sink.length > 0 && sink.fd >= 0) {
    WriteAll(sink.fd, sink.bytes, sink.length);
  }
  sink.length = 0;
}

void Put(Sink& sink, const char* bytes, size_t length) {
  if (sink.length + length > sizeof sink.bytes) Send(sink);
  if (length > sizeof sink.bytes) length = sizeof sink.bytes;
  std::memcpy(sink.bytes + sink.length, bytes, length);
  sink.length += length;
}

void Put(Sink& sink, const char* text) { Put(sink, text, std::strlen(text)); }

}  // namespace platform::host
