// What the files of the DOS layer share: the start of every operation and
// the pending file error. Program code never includes this header.
#pragma once

#include <cstdint>

#include "platform/file_op.h"

namespace platform::dos {

// Sets the pending file error; the first failure is the one reported.
void Fail(uint16_t dosError);
// The common start of an operation: keeps the screen current and lets the
// back end fail it or ask a write to stop halfway, and forgets the
// read-ahead unless the kind keeps it. False when the operation is not to be
// carried out: an error is pending, or now set.
bool Begin(backend::FileOp op, const backend::FileOpTarget& target,
           bool& shortWrite);
bool Begin(backend::FileOp op, const backend::FileOpTarget& target);

}  // namespace platform::dos
