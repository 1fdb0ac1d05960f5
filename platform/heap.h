// The processor's dynamic memory: a fixed pool, as a DOS heap is, so that the
// free-memory test and an allocation that does not fit behave the same on
// every machine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <source_location>

namespace platform::heap {

constexpr uint32_t kPoolBytes = 352000;

// Bytes the pool can still hand out.
uint32_t FreeMemory();

// Takes a block; when it does not fit the run ends as runtime fault 203.
void* Allocate(uint32_t bytes,
               std::source_location site = std::source_location::current());
void Release(void* block, uint32_t bytes);

}  // namespace platform::heap
