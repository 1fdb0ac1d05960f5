// What the files of the DOS layer share: the start of every operation and
// the pending file error. Program code never includes this header.
#pragma once

#include <cstdint>

#include "platform/dos.h"
#include "platform/dos_host.h"
#include "platform/dos_names.h"
#include "platform/file_op.h"
#include "platform/internal.h"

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
// The common end of an operation on a resolved name: releases what the name
// holds, then sets the pending error when the work failed. An operation on
// two names releases the first itself before it ends on the second.
void Settle(Resolved& found, uint16_t failure);

// dos.cpp's work on what a name resolved to, which the dry run's copies
// use on the host's files: the open of an existing file with every test
// of it, a descriptor given to a program's file (the directory taken over),
// and the close of one.
uint16_t OpenAt(Resolved& found, File& file);
// A new file of this process's own at a part of a held directory: what
// stands there (standing) is given up as a name first, and a name that
// reappears in between is given up again, a few times, then refused with 5.
uint16_t CreateAfresh(int directory, const std::string& part, bool standing,
                      uint32_t mode, int& fd);
// Copies every byte of one descriptor's file into another's, both from
// their start. A write that takes less than it was given (the disk or the
// memory full) gives shortWrite; a host failure its DOS error.
uint16_t CopyContents(int from, int to, uint16_t shortWrite);
// Whether another process holds the file at the part (the entry that a
// walk found there) open for writing or holds a lease on it: 32, else 0,
// also where nothing can be told. Asked before any open that would begin
// a lease's break.
uint16_t SharedAt(int directory, const std::string& part,
                  const host::Entry& entry);
void Hold(File& file, int fd, bool readOnly, const host::Entry& entry,
          int& directory);
// Hold for a descriptor just opened: what it is comes from the descriptor
// itself; a failure to tell closes it and gives the error.
uint16_t HoldOpened(File& file, int fd, bool readOnly, int& directory);
uint16_t CloseHandle(File& file);

// The dry run's copies (dos_copies.cpp). Each operation on them works on
// what its names resolved to and gives 0 or the DOS error, as dos.cpp's own.
bool OnCopies();
// A name of the copies' world: the directory that holds it, as the host
// knows it, and the entry's name; taken before links are followed.
struct CopyName {
  uint16_t error = 0;
  uint64_t device = 0;
  uint64_t inode = 0;
  std::string part;
};
CopyName CopyNameOf(const Resolved& place);
// The copy of a name or its mark, or nullptr when the run left the name to
// the host's file.
internal::PrivateCopy* FindCopy(const CopyName& name);
// A fresh entry for the name; nullptr when the table is full.
internal::PrivateCopy* NewCopy(const CopyName& name);
// The copy that the name leads to, taken from the host's file (opened as an
// open opens it) the first time; nullptr when neither a copy nor a file is
// there.
uint16_t TakeCopy(Resolved& found, internal::PrivateCopy*& copy);
// The copy to stand at another name: what stood there is given up, and the
// name it leaves is gone.
void MoveCopy(internal::PrivateCopy& from, internal::PrivateCopy& to);
uint16_t OpenCopyAt(Resolved& found, File& file);
uint16_t CreateCopyAt(Resolved& found, File& file);
uint16_t EraseCopyAt(Resolved& found);
uint16_t RenameCopyAt(Resolved& source, Resolved& target);

}  // namespace platform::dos
