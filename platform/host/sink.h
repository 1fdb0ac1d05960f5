// Where the bytes for the terminal gather, so that a frame travels in one
// write.
#pragma once

#include <cstddef>

namespace platform::host {

struct Sink {
  int fd;  // where Send writes; -1 keeps the bytes for a look at them
  char bytes[1 << 17];
  size_t length;
};

// Adds bytes; a sink that is full is sent first.
void Put(Sink& sink, const char* bytes, size_t length);
void Put(Sink& sink, const char* text);
// Writes what has gathered and empties the sink.
void Send(Sink& sink);
// Writes all of the bytes, waiting out a full terminal; a terminal that has
// gone takes none.
void WriteAll(int fd, const char* bytes, size_t length);

}  // namespace platform::host
