// The processor's pool: free memory is reported to the byte, an allocation
// that does not fit ends the run as fault 203, and released blocks come back
// as one piece whatever the order of release.
#include "platform/heap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "platform/testing/backend.h"

namespace {

namespace heap = platform::heap;
namespace testing = platform::testing;

class HeapTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::Reset(); }
};

TEST_F(HeapTest, SortEntriesTakeExactlyTheirSizeAndAllComeBack) {
  std::vector<void*> blocks;
  EXPECT_EQ(heap::FreeMemory(), heap::kPoolBytes);
  for (int i = 0; i < 5001; ++i) {
    blocks.push_back(heap::Allocate(40));
    ASSERT_EQ(heap::FreeMemory(), heap::kPoolBytes - 40u * (i + 1));
  }
  // Released in an order that leaves holes on both sides at first.
  std::shuffle(blocks.begin(), blocks.end(), std::mt19937(7));
  for (void* block : blocks) heap::Release(block, 40);
  EXPECT_EQ(heap::FreeMemory(), heap::kPoolBytes);
  // One piece again: the whole pool fits in a single block.
  void* whole = heap::Allocate(heap::kPoolBytes);
  EXPECT_EQ(heap::FreeMemory(), 0u);
  heap::Release(whole, heap::kPoolBytes);
  EXPECT_EQ(heap::FreeMemory(), heap::kPoolBytes);
}

// Random allocations and releases against a model: live blocks never
// overlap, stay aligned, keep their contents, and free memory is the pool
// less what the live blocks occupy.
TEST_F(HeapTest, RandomTrafficKeepsBlocksApartAndAccountsExactly) {
  std::mt19937 random(42);
  std::map<uint8_t*, std::pair<uint32_t, uint8_t>> live;  // size, fill byte
  uint32_t occupied = 0;
  auto rounded = [](uint32_t n) { return (n + 7) / 8 * 8; };
  for (int step = 0; step < 4000; ++step) {
    const bool allocate = live.empty() || random() % 3 != 0;
    if (allocate) {
      const uint32_t size = 1 + random() % 300;
      if (rounded(size) + occupied > 30000) continue;  // far from a full pool
      auto* block = static_cast<uint8_t*>(heap::Allocate(size));
      ASSERT_EQ(reinterpret_cast<uintptr_t>(block) % 8, 0u);
      const auto fill = static_cast<uint8_t>(step);
      std::memset(block, fill, size);
      live[block] = {size, fill};
      occupied += rounded(size);
    } else {
      auto it = std::next(live.begin(), random() % live.size());
      const auto [size, fill] = it->second;
      for (uint32_t i = 0; i < size; ++i)
        ASSERT_EQ(it->first[i], fill) << "step " << step;
      heap::Release(it->first, size);
      occupied -= rounded(size);
      live.erase(it);
    }
    ASSERT_EQ(heap::FreeMemory(), heap::kPoolBytes - occupied)
        << "step " << step;
  }
  uint8_t* previousEnd = nullptr;
  for (const auto& [block, sizeAndFill] : live) {
    EXPECT_GE(block, previousEnd);
    previousEnd = block + sizeAndFill.first;
  }
}

uint16_t allocationLine;

TEST_F(HeapTest, AllocationThatDoesNotFitIsFault203AtTheCallLine) {
  testing::SetPoolSize(100);  // a limit off the 8-byte grain
  static uint32_t freeAfterFirst;
  const testing::ProgramEnd end = testing::RunProgram([] {
    // The last block may use the bytes up to the limit.
    void* all = heap::Allocate(100);
    heap::Release(all, 100);
    heap::Allocate(60);
    freeAfterFirst = heap::FreeMemory();
    allocationLine = __LINE__ + 1;
    heap::Allocate(freeAfterFirst + 1);
  });
  EXPECT_EQ(freeAfterFirst, 100u - 64u);
  EXPECT_TRUE(end.faulted);
  EXPECT_EQ(end.faultNumber, 203);
  EXPECT_EQ(end.faultLocation, allocationLine);
}

TEST_F(HeapTest, EveryRunStartsWithAFullPool) {
  testing::SetPoolSize(1000);
  static uint32_t atStart[2];
  static int run;
  for (run = 0; run < 2; ++run) {
    testing::RunProgram([] {
      atStart[run] = heap::FreeMemory();
      heap::Allocate(500);  // never released: the process ends with it
    });
  }
  EXPECT_EQ(atStart[0], 1000u);
  EXPECT_EQ(atStart[1], 1000u);
}

TEST_F(HeapTest, ReleasingABlockTwiceStopsTheProgram) {
  const testing::ProgramEnd end = testing::RunProgram([] {
    void* block = heap::Allocate(40);
    heap::Release(block, 40);
    heap::Release(block, 40);
  });
  EXPECT_TRUE(end.faulted);
  EXPECT_EQ(end.faultNumber, 204);
}

}  // namespace
