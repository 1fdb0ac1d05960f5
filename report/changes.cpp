#include "report/changes.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>

#include "report/text.h"

namespace report {

namespace {

constexpr size_t kNone = static_cast<size_t>(-1);

// The bytes that no pass of marno rewrites: everything but the text fields.
// The normalisation stores new texts there, the sort and the pack only move
// or drop whole records.
std::string Key(const formats::UserRecord& record) {
  bool text[formats::kUserRecordSize] = {};
  for (const auto& f : kTextFields) {
    std::fill_n(text + f.field.offset, f.field.capacity + 1, true);
  }
  std::string key;
  for (size_t i = 0; i < sizeof record.bytes; ++i) {
    if (!text[i]) key += static_cast<char>(record.bytes[i]);
  }
  return key;
}

// One change to one user: a line of the report, a row of the CSV.
struct Change {
  Kind kind;
  size_t user;  // the user it belongs to, for --first
  size_t oldIndex = kNone, newIndex = kNone;
  const char* field = "";  // the text field, for a changed one
  std::string oldText = "", newText = "";
  bool sameText = false;  // only the bytes behind the text differ
};

std::string Index(size_t i) { return i == kNone ? "" : std::to_string(i); }

std::string Where(const Change& c) {
  // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on
  // "#" + std::string in a Release build.
  std::string where = "#";
  if (c.oldIndex == kNone || c.newIndex == kNone) {
    where += std::to_string(c.oldIndex == kNone ? c.newIndex : c.oldIndex);
    return where;
  }
  where += std::to_string(c.oldIndex);
  where += " -> #";
  where += std::to_string(c.newIndex);
  return where;
}

std::string What(const Change& c) {
  switch (c.kind) {
    case kRemoved:
      return c.oldText;
    case kMoved:
    case kAdded:
      return c.newText;
    default:
      break;
  }
  std::string what = c.field;
  what.resize(std::max<size_t>(what.size(), 9), ' ');
  what += "  \"" + c.oldText + "\"";
  if (c.sameText) {
    // The text is the same; only the bytes behind it differ, which no run
    // of marno does, but the files are then not the same.
    return what + " (the same text, other bytes behind it)";
  }
  return what + " -> \"" + c.newText + "\"";
}

std::string Padded(std::string s, size_t width) {
  if (s.size() < width) s.append(width - s.size(), ' ');
  return s;
}

}  // namespace

unsigned ParseKinds(std::string_view list, std::string& bad) {
  unsigned kinds = 0;
  for (size_t start = 0;;) {
    const size_t comma = std::min(list.find(',', start), list.size());
    const std::string_view name = list.substr(start, comma - start);
    int k = 0;
    while (k < kKinds && name != kKindNames[k]) ++k;
    if (k == kKinds) {
      bad = name;
      return 0;
    }
    kinds |= 1u << k;
    if (comma == list.size()) return kinds;
    start = comma + 1;
  }
}

ChangeReport Changes(std::string_view oldName, const Userfile& oldFile,
                     std::string_view newName, const Userfile& newFile,
                     const ChangeOptions& o) {
  const auto& before = oldFile.records;
  const auto& after = newFile.records;

  // Each key's records in NEW in their order, and how many are taken.
  struct Group {
    std::vector<size_t> records;
    size_t taken = 0;
  };
  std::map<std::string, Group> byKey;
  for (size_t j = 0; j < after.size(); ++j) {
    byKey[Key(after[j])].records.push_back(j);
  }
  std::vector<size_t> pair(before.size(), kNone);
  std::vector<bool> matched(after.size(), false);
  for (size_t i = 0; i < before.size(); ++i) {
    const auto found = byKey.find(Key(before[i]));
    if (found == byKey.end()) continue;
    Group& g = found->second;
    if (g.taken == g.records.size()) continue;
    pair[i] = g.records[g.taken++];
    matched[pair[i]] = true;
  }
  // A user moved when its place among the users both files hold changed;
  // the places that removed users leave are no move.
  std::vector<size_t> rankAfter(after.size());
  for (size_t j = 0, rank = 0; j < after.size(); ++j) {
    rankAfter[j] = rank;
    rank += matched[j];
  }

  std::vector<Change> changes[kKinds];
  size_t changedUsers = 0;
  for (size_t i = 0, rank = 0; i < before.size(); ++i) {
    const formats::UserRecord& a = before[i];
    if (pair[i] == kNone) {
      changes[kRemoved].push_back(
          {.kind = kRemoved,
           .user = i,
           .oldIndex = i,
           .oldText = TextCell(a, formats::kName).text});
      continue;
    }
    const size_t j = pair[i];
    const formats::UserRecord& b = after[j];
    bool any = false;
    for (const auto& f : kTextFields) {
      const uint8_t* x = a.bytes + f.field.offset;
      const uint8_t* y = b.bytes + f.field.offset;
      if (std::memcmp(x, y, f.field.capacity + 1u) == 0) continue;
      any = true;
      changes[kChanged].push_back(
          {.kind = kChanged,
           .user = i,
           .oldIndex = i,
           .newIndex = j,
           .field = f.name,
           .oldText = TextCell(a, f.field).text,
           .newText = TextCell(b, f.field).text,
           .sameText = x[0] == y[0] && Chars(a, f.field) == Chars(b, f.field)});
    }
    changedUsers += any;
    if (rank != rankAfter[j]) {
      changes[kMoved].push_back({.kind = kMoved,
                                 .user = i,
                                 .oldIndex = i,
                                 .newIndex = j,
                                 .oldText = TextCell(a, formats::kName).text,
                                 .newText = TextCell(b, formats::kName).text});
    }
    ++rank;
  }
  for (size_t j = 0; j < after.size(); ++j) {
    if (!matched[j]) {
      changes[kAdded].push_back(
          {.kind = kAdded,
           .user = j,
           .newIndex = j,
           .newText = TextCell(after[j], formats::kName).text});
    }
  }

  const std::string& tailBefore = oldFile.tail;
  const std::string& tailAfter = newFile.tail;
  const std::string oldShown(oldName), newShown(newName);
  std::string partial, partialCount;
  if (tailBefore != tailAfter) {
    changes[kPartial].push_back({.kind = kPartial,
                                 .user = 0,
                                 .oldText = std::to_string(tailBefore.size()),
                                 .newText = std::to_string(tailAfter.size())});
    if (tailAfter.empty()) {
      partial = "the " + Count(tailBefore.size(), "trailing byte") + " of " +
                oldShown + " are not in " + newShown;
      partialCount = "partial record dropped";
    } else if (tailBefore.empty()) {
      partial = newShown + " ends in " +
                Count(tailAfter.size(), "trailing byte") + " that " + oldShown +
                " does not hold";
      partialCount = "partial record added";
    } else {
      partial = "the trailing bytes differ (" +
                std::to_string(tailBefore.size()) + " in " + oldShown + ", " +
                std::to_string(tailAfter.size()) + " in " + newShown + ")";
      partialCount = "partial record changed";
    }
  }

  ChangeReport r;
  for (const auto& list : changes) r.same = r.same && list.empty();

  // The changes shown: those of the kinds asked for, of the first users of
  // each kind; then, in the report, how many users more there are.
  struct Shown {
    const Change* change;  // or, when none, a count of the users not shown
    Kind kind;
    size_t hidden;
  };
  std::vector<Shown> shown;
  for (int kind = 0; kind < kKinds; ++kind) {
    if ((o.kinds & 1u << kind) == 0) continue;
    const auto& list = changes[kind];
    long limit = o.first;
    if (kind == kPartial) limit = -1;
    if (kind == kMoved && limit < 0 && !o.kindsChosen && !o.csv) {
      limit = kMovedShown;
    }
    size_t users = 0, hidden = 0;
    for (size_t k = 0; k < list.size(); ++k) {
      const bool newUser = k == 0 || list[k - 1].user != list[k].user;
      users += newUser;
      if (limit >= 0 && users > static_cast<size_t>(limit)) {
        hidden += newUser;
      } else {
        shown.push_back({&list[k], static_cast<Kind>(kind), 0});
      }
    }
    if (hidden > 0 && !o.csv) {
      shown.push_back({nullptr, static_cast<Kind>(kind), hidden});
    }
  }

  if (o.csv) {
    r.text = "Kind,Old index,New index,Field,Old text,New text\r\n";
    for (const Shown& s : shown) {
      const Change& c = *s.change;
      // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on
      // "," + std::string in a Release build.
      r.text += kKindNames[c.kind];
      for (const std::string& field :
           {Index(c.oldIndex), Index(c.newIndex), std::string(c.field),
            c.oldText, c.newText}) {
        r.text += ',';
        r.text += CsvField(field);
      }
      r.text += "\r\n";
    }
    return r;
  }

  const Userfile* files[2] = {&oldFile, &newFile};
  const std::string* names[2] = {&oldShown, &newShown};
  for (int k = 0; k < 2; ++k) {
    r.text += *names[k] + ": " + Count(files[k]->records.size(), "user");
    if (!files[k]->tail.empty()) {
      r.text +=
          " and a partial record of " + Count(files[k]->tail.size(), "byte");
    }
    r.text += '\n';
  }
  size_t width = 0;
  for (const Shown& s : shown) {
    if (s.change != nullptr && s.kind != kPartial) {
      width = std::max(width, Where(*s.change).size());
    }
  }
  if (!shown.empty()) r.text += '\n';
  for (const Shown& s : shown) {
    r.text += Padded(kKindNames[s.kind], 8) + " ";
    if (s.change == nullptr) {
      r.text += "and " + Count(s.hidden, "more user");
    } else if (s.kind == kPartial) {
      r.text += partial;
    } else {
      r.text += Padded(Where(*s.change), width) + "  " + What(*s.change);
    }
    r.text += '\n';
  }
  r.text += "\n" + Count(changes[kRemoved].size(), "user") + " removed, " +
            Count(changes[kAdded].size(), "user") + " added, " +
            Count(changedUsers, "user") + " changed (" +
            Count(changes[kChanged].size(), "field") + "), " +
            Count(changes[kMoved].size(), "user") + " moved";
  if (!partialCount.empty()) r.text += ", " + partialCount;
  r.text += '\n';
  return r;
}

}  // namespace report
