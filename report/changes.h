// The report of what a run of marno changed between two userfiles, the one
// before the run (typically USERS.BAK) and the one after it: the users
// removed, every text field that changed, the users whose place changed,
// the users added, a partial record that differs, and the count of each.
// It works on the records in memory and gives the report as text, so that
// whatever holds the two files prints the same report.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "formats/user_record.h"

namespace report {

// A userfile as read: its whole records and the bytes of a partial record
// behind them.
struct Userfile {
  std::vector<formats::UserRecord> records;
  std::string tail;
};

// The kinds of change, in the order the report lists them.
enum Kind { kRemoved, kChanged, kMoved, kAdded, kPartial, kKinds };
inline constexpr const char* kKindNames[kKinds] = {"removed", "changed",
                                                   "moved", "added", "partial"};
inline constexpr unsigned kEveryKind = (1u << kKinds) - 1;

// After a sort nearly every user moves; unless the moved users are asked
// for, the report shows this many of them and counts the rest.
inline constexpr long kMovedShown = 5;

struct ChangeOptions {
  unsigned kinds = kEveryKind;  // a bit (1 << Kind) for each kind shown
  bool kindsChosen = false;     // the kinds were named: all their users shown
  long first = -1;              // the users shown of each kind; -1: all
  bool csv = false;             // CSV rows instead of the report
};

struct ChangeReport {
  std::string text;
  bool same = true;  // the two files hold the same bytes
};

// oldName and newName are shown as given; the caller keeps control bytes
// out of them.
ChangeReport Changes(std::string_view oldName, const Userfile& before,
                     std::string_view newName, const Userfile& after,
                     const ChangeOptions& options);

// The kind bits of a comma-separated list of kind names ("removed,moved");
// 0, with the name that is no kind in bad, when one is not.
unsigned ParseKinds(std::string_view list, std::string& bad);

}  // namespace report
