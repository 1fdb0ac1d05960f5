/*
 * Tests one bit of a byte, bit 0 being the lowest.
 */
#include "processor/processor.h"

namespace processor {

bool IsBitSet(uint8_t bit, uint8_t value) {
  return static_cast<uint8_t>(value & (1u << bit)) != 0;
}

}  // namespace processor
