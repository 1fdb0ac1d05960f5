// A fixed pool with a free list of extents kept in address order. Blocks are
// handed out first fit in multiples of 8 bytes; a released block merges with
// its free neighbours, so releasing everything gives back one whole pool.
#include "platform/heap.h"

#include <algorithm>
#include <cstring>

#include "platform/backend.h"
#include "platform/internal.h"
#include "platform/runtime.h"

namespace platform::heap {
namespace {

constexpr uint16_t kNoMemory = 203;
constexpr uint16_t kInvalidPointer = 204;

internal::HeapState& State() { return internal::Process().heap; }

uint32_t RoundUp(uint32_t bytes) {
  const uint32_t grain = internal::kHeapGrain;
  return bytes > UINT32_MAX - grain ? UINT32_MAX
                                    : (bytes + grain - 1) / grain * grain;
}

void Start() {
  internal::HeapState& state = State();
  if (state.started) return;
  state.started = true;
  state.limit = std::min(backend::PoolLimit(), kPoolBytes);
  state.extentCount = 0;
  if (state.limit > 0) {
    state.extents[0] = {0, state.limit};
    state.extentCount = 1;
  }
}

// The size a block really occupies: rounded up, except that the last block
// may end at the limit, which need not lie on the grain.
uint32_t Occupied(uint32_t offset, uint32_t bytes) {
  internal::HeapState& state = State();
  return std::min(RoundUp(bytes), state.limit - offset);
}

}  // namespace

uint32_t FreeMemory() {
  internal::HeapState& state = State();
  Start();
  uint32_t total = 0;
  for (uint32_t i = 0; i < state.extentCount; ++i)
    total += state.extents[i].size;
  return total;
}

void* Allocate(uint32_t bytes, std::source_location site) {
  internal::HeapState& state = State();
  Start();
  if (bytes == 0) return state.pool;
  for (uint32_t i = 0; i < state.extentCount; ++i) {
    internal::FreeExtent& extent = state.extents[i];
    if (extent.size < bytes) continue;
    const uint32_t offset = extent.offset;
    const uint32_t taken = std::min(RoundUp(bytes), extent.size);
    extent.offset += taken;
    extent.size -= taken;
    if (extent.size == 0) {
      std::copy(state.extents + i + 1, state.extents + state.extentCount,
                state.extents + i);
      --state.extentCount;
    }
    return state.pool + offset;
  }
  runtime::RuntimeFault(kNoMemory, runtime::LocationOf(site));
}

void Release(void* block, uint32_t bytes) {
  internal::HeapState& state = State();
  Start();
  if (bytes == 0) return;
  const auto* address = static_cast<const uint8_t*>(block);
  if (address < state.pool || address >= state.pool + state.limit ||
      (address - state.pool) % internal::kHeapGrain != 0) {
    runtime::RuntimeFault(kInvalidPointer, 0);
  }
  const auto offset = static_cast<uint32_t>(address - state.pool);
  const uint32_t size = Occupied(offset, bytes);
  internal::FreeExtent* begin = state.extents;
  internal::FreeExtent* end = state.extents + state.extentCount;
  // The first extent behind the block.
  internal::FreeExtent* next = std::upper_bound(
      begin, end, offset, [](uint32_t value, const internal::FreeExtent& e) {
        return value < e.offset;
      });
  internal::FreeExtent* previous = next == begin ? nullptr : next - 1;
  // A block that overlaps free memory was never handed out, or is released
  // twice: a DOS heap stops the program on that as well.
  if ((previous != nullptr && previous->offset + previous->size > offset) ||
      (next != end && offset + size > next->offset)) {
    runtime::RuntimeFault(kInvalidPointer, 0);
  }
  const bool joinsPrevious =
      previous != nullptr && previous->offset + previous->size == offset;
  const bool joinsNext = next != end && offset + size == next->offset;
  if (joinsPrevious && joinsNext) {
    previous->size += size + next->size;
    std::copy(next + 1, end, next);
    --state.extentCount;
  } else if (joinsPrevious) {
    previous->size += size;
  } else if (joinsNext) {
    next->offset = offset;
    next->size += size;
  } else {
    std::copy_backward(next, end, end + 1);
    *next = {offset, size};
    ++state.extentCount;
  }
}

}  // namespace platform::heap
