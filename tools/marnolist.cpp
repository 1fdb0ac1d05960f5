// marnolist: prints a userfile as a table, one user a line, or as CSV, or
// reports what a run of marno changed between two userfiles.
//
// A userfile holds whatever its users and line noise put there, control
// bytes included. Every byte of a text is shown as the PC screen shows it,
// through code page 437, so the output cannot move the cursor, ring the
// bell or switch the terminal's modes, and what is seen is what marno sees.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "formats/command_line.h"
#include "formats/user_record.h"
#include "platform/base/standard_handles.h"

namespace marnolist {

// The glyphs of code page 437 in UTF-8. 00h shows as a blank, as on the
// screen; FFh is the no-break space.
// clang-format off
constexpr const char* kGlyphs[256] = {
    " ", "☺", "☻", "♥", "♦", "♣", "♠", "•", "◘", "○", "◙", "♂", "♀", "♪", "♫", "☼",
    "►", "◄", "↕", "‼", "¶", "§", "▬", "↨", "↑", "↓", "→", "←", "∟", "↔", "▲", "▼",
    " ", "!", "\"", "#", "$", "%", "&", "'", "(", ")", "*", "+", ",", "-", ".", "/",
    "0", "1", "2", "3", "4", "5", "6", "7", "8", "9", ":", ";", "<", "=", ">", "?",
    "@", "A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M", "N", "O",
    "P", "Q", "R", "S", "T", "U", "V", "W", "X", "Y", "Z", "[", "\\", "]", "^", "_",
    "`", "a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n", "o",
    "p", "q", "r", "s", "t", "u", "v", "w", "x", "y", "z", "{", "|", "}", "~", "⌂",
    "Ç", "ü", "é", "â", "ä", "à", "å", "ç", "ê", "ë", "è", "ï", "î", "ì", "Ä", "Å",
    "É", "æ", "Æ", "ô", "ö", "ò", "û", "ù", "ÿ", "Ö", "Ü", "¢", "£", "¥", "₧", "ƒ",
    "á", "í", "ó", "ú", "ñ", "Ñ", "ª", "º", "¿", "⌐", "¬", "½", "¼", "¡", "«", "»",
    "░", "▒", "▓", "│", "┤", "╡", "╢", "╖", "╕", "╣", "║", "╗", "╝", "╜", "╛", "┐",
    "└", "┴", "┬", "├", "─", "┼", "╞", "╟", "╚", "╔", "╩", "╦", "╠", "═", "╬", "╧",
    "╨", "╤", "╥", "╙", "╘", "╒", "╓", "╫", "╪", "┘", "┌", "█", "▄", "▌", "▐", "▀",
    "α", "ß", "Γ", "π", "Σ", "σ", "µ", "τ", "Φ", "Θ", "Ω", "δ", "∞", "φ", "ε", "∩",
    "≡", "±", "≥", "≤", "⌠", "⌡", "÷", "≈", "°", "∙", "·", "√", "ⁿ", "²", "■", "\u00A0",
};
// clang-format on

// Marks a text whose length byte is beyond its field's capacity. The
// ellipsis is not in code page 437, so it cannot be part of a text.
constexpr std::string_view kOverlong = "…";

enum class Mode { kTable, kCsv, kChanges };

struct Options {
  Mode mode = Mode::kTable;
  std::vector<std::string> files;
  long first = -1;  // -1: every record (with --changes: every user of a kind)
};

void Usage() {
  std::fputs(
      "Usage: marnolist [--first N] [--csv] [FILE]\n"
      "       marnolist --changes [--first N] OLD NEW\n"
      "Lists a userfile (default USERS.BBS) as a table: index, Name, Handle,\n"
      "Location, Flags and Priority. Texts are shown in code page 437 as the\n"
      "PC screen shows them; control bytes appear as their symbols.\n"
      "A text whose length byte exceeds its field is shown cut to the field\n"
      "and marked with …. Flags are hex, with R when the removal mark is set.\n"
      "\n"
      "With --changes, reports what a run of marno changed from OLD to NEW,\n"
      "typically USERS.BAK and USERS.BBS: the users removed, every text field\n"
      "that changed with its old and new text, the users whose place among\n"
      "the users both files hold changed, the users only NEW holds, and a\n"
      "count of each. A user of OLD is found in NEW by the bytes outside the\n"
      "name, handle, location and address fields, which marno never changes;\n"
      "users who agree in all of them are paired in their order.\n"
      "\n"
      "  -n, --first N   list only the first N users; with --changes, the\n"
      "                  first N users of each kind (the counts are of all)\n"
      "      --csv       write the users as CSV (RFC 4180, UTF-8) with every\n"
      "                  text field, the flags in decimal, and a Marked "
      "column\n"
      "                  that is 1 when the removal mark is set\n"
      "      --changes   compare OLD with NEW\n"
      "  -h, --help      show this help and exit\n"
      "      --version   show the version and exit\n"
      "\n"
      "Exit status: 0 when the listing was written, or with --changes when\n"
      "the files are the same; 1 when the file cannot be read, or with\n"
      "--changes when the files differ; 2 for a wrong option, or with\n"
      "--changes when a file is missing, unreadable or not a userfile.\n",
      stdout);
}

// A file name as given, with control bytes shown as '?', so that a name
// cannot act on the terminal either.
std::string Shown(std::string_view name) {
  std::string s(name);
  for (char& c : s) {
    if (static_cast<uint8_t>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return s;
}

// Output that did not reach its file (a full disk) is a failure.
int Finished(int status, int failed) {
  if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) return status;
  std::fputs("marnolist: write error\n", stderr);
  return failed;
}

int Refuse(const std::string& message) {
  std::fprintf(stderr,
               "marnolist: %s\nTry 'marnolist --help' for more information.\n",
               message.c_str());
  return formats::kUsageStatus;
}

// One cell of the table: the UTF-8 text and how many columns it takes.
struct Cell {
  std::string text;
  size_t width = 0;
};

Cell Glyphs(std::string_view bytes) {
  Cell c;
  for (const char ch : bytes) c.text += kGlyphs[static_cast<uint8_t>(ch)];
  c.width = bytes.size();
  return c;
}

Cell Plain(std::string text) {
  Cell c;
  c.width = text.size();
  c.text = std::move(text);
  return c;
}

// The characters of a text field as far as the field holds them.
std::string_view Chars(const formats::UserRecord& record,
                       formats::TextField field) {
  const size_t shown =
      std::min<size_t>(record.bytes[field.offset], field.capacity);
  return {reinterpret_cast<const char*>(record.bytes) + field.offset + 1,
          shown};
}

Cell TextCell(const formats::UserRecord& record, formats::TextField field) {
  Cell c = Glyphs(Chars(record, field));
  if (record.bytes[field.offset] > field.capacity) {
    c.text += kOverlong;
    c.width += 1;
  }
  return c;
}

unsigned PriorityOf(const formats::UserRecord& record) {
  return record.bytes[formats::kPriorityOffset] |
         record.bytes[formats::kPriorityOffset + 1] << 8;
}

// A userfile as read: its whole records and the bytes of a partial record
// behind them.
struct Userfile {
  std::vector<formats::UserRecord> records;
  std::string tail;
};

// Reads a whole userfile; the reason on failure.
std::string Load(const std::string& name, Userfile& file) {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::file_status status = fs::status(name, error);
  if (error) return error.message();
  if (fs::is_directory(status)) return "is a directory";
  // A pipe or a device would be read without end or not at all.
  if (!fs::is_regular_file(status)) return "not a regular file";
  FILE* in = std::fopen(name.c_str(), "rb");
  if (in == nullptr) return std::strerror(errno);
  for (;;) {
    formats::UserRecord record;
    const size_t got = std::fread(record.bytes, 1, sizeof record.bytes, in);
    if (got < sizeof record.bytes) {
      file.tail.assign(reinterpret_cast<const char*>(record.bytes), got);
      break;
    }
    file.records.push_back(record);
  }
  const bool failed = std::ferror(in) != 0;
  std::fclose(in);
  if (failed) return "read error";
  return "";
}

std::string Count(size_t n, const char* what) {
  return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
}

constexpr int kColumns = 6;
constexpr const char* kHeads[kColumns] = {"#",        "Name",  "Handle",
                                          "Location", "Flags", "Priority"};
constexpr bool kRightAligned[kColumns] = {true,  false, false,
                                          false, false, true};

std::vector<Cell> Row(const formats::UserRecord& record, size_t index) {
  const uint8_t flags = formats::Flags(record);
  char flagText[8];
  std::snprintf(flagText, sizeof flagText, "%02X%s", flags,
                formats::HasRemovalMark(record) ? " R" : "");
  return {Plain(std::to_string(index)),
          TextCell(record, formats::kName),
          TextCell(record, formats::kHandle),
          TextCell(record, formats::kLocation),
          Plain(flagText),
          Plain(std::to_string(PriorityOf(record)))};
}

void PrintRow(const std::vector<Cell>& row, const size_t (&widths)[kColumns]) {
  std::string line;
  for (int i = 0; i < kColumns; ++i) {
    const size_t pad = widths[i] - row[i].width;
    if (i > 0) line += "  ";
    if (kRightAligned[i]) line.append(pad, ' ');
    line += row[i].text;
    if (!kRightAligned[i] && i + 1 < kColumns) line.append(pad, ' ');
  }
  line += '\n';
  std::fputs(line.c_str(), stdout);
}

size_t Listed(const Userfile& file, long first) {
  return first < 0 ? file.records.size()
                   : std::min(file.records.size(), static_cast<size_t>(first));
}

void PrintTable(const Userfile& file, long first) {
  std::vector<std::vector<Cell>> rows;
  size_t widths[kColumns];
  for (int i = 0; i < kColumns; ++i) widths[i] = std::strlen(kHeads[i]);
  const size_t listed = Listed(file, first);
  for (size_t k = 0; k < listed; ++k) {
    rows.push_back(Row(file.records[k], k));
    for (int i = 0; i < kColumns; ++i) {
      widths[i] = std::max(widths[i], rows.back()[i].width);
    }
  }
  std::vector<Cell> head;
  for (const char* h : kHeads) head.push_back(Plain(h));
  PrintRow(head, widths);
  for (const auto& row : rows) PrintRow(row, widths);
  const size_t records = file.records.size();
  std::printf("%s", Count(records, "user").c_str());
  if (listed < records) std::printf(", first %zu shown", listed);
  if (!file.tail.empty()) {
    std::printf("; %s: a partial record, not counted",
                Count(file.tail.size(), "trailing byte").c_str());
  }
  std::printf("\n");
}

// Every text field, in the order the lister shows them.
struct NamedField {
  const char* name;
  formats::TextField field;
};
constexpr NamedField kTextFields[] = {
    {"Name", formats::kName},          {"Handle", formats::kHandle},
    {"Location", formats::kLocation},  {"Address 1", formats::kAddress1},
    {"Address 2", formats::kAddress2}, {"Address 3", formats::kAddress3},
};

// One field of RFC 4180: quoted when it holds a comma, a quote or a line
// end, with its quotes doubled.
std::string CsvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

void PrintCsv(const Userfile& file, long first) {
  std::string line = "Index";
  for (const auto& f : kTextFields) line += std::string(",") + f.name;
  line += ",Flags,Marked,Priority\r\n";
  std::fputs(line.c_str(), stdout);
  const size_t listed = Listed(file, first);
  for (size_t k = 0; k < listed; ++k) {
    const formats::UserRecord& record = file.records[k];
    const uint8_t flags = formats::Flags(record);
    line = std::to_string(k);
    // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on
    // "," + std::string in a Release build.
    for (const auto& f : kTextFields) {
      line += ',';
      line += CsvField(TextCell(record, f.field).text);
    }
    line += ',';
    line += std::to_string(flags);
    line += formats::HasRemovalMark(record) ? ",1," : ",0,";
    line += std::to_string(PriorityOf(record));
    line += "\r\n";
    std::fputs(line.c_str(), stdout);
  }
}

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

std::string Quoted(const formats::UserRecord& record,
                   formats::TextField field) {
  // Not "\"" + text: GCC 12 warns falsely (-Wrestrict) on that in a
  // Release build.
  std::string quoted = TextCell(record, field).text;
  quoted.insert(quoted.begin(), '"');
  return quoted + '"';
}

// One line of the change report: what happened, to which record(s), and
// the rest of the line.
struct Change {
  const char* kind;
  std::string where;
  std::string what;
  size_t user;  // the user the line belongs to, for --first
};

int PrintChanges(const Options& o) {
  const std::string& oldName = o.files[0];
  const std::string& newName = o.files[1];
  Userfile files[2];
  for (int k = 0; k < 2; ++k) {
    const std::string& name = o.files[k];
    std::string reason = Load(name, files[k]);
    // The processor counts whole records; a file that holds bytes but not
    // one whole record is no userfile it would work on. An empty file is
    // what packing out every user leaves.
    if (reason.empty() && files[k].records.empty() && !files[k].tail.empty()) {
      reason = "not a userfile: " + Count(files[k].tail.size(), "byte") +
               ", less than one " + std::to_string(formats::kUserRecordSize) +
               "-byte record";
    }
    if (!reason.empty()) {
      std::fprintf(stderr, "marnolist: %s: %s\n", Shown(name).c_str(),
                   reason.c_str());
      return 2;
    }
  }
  const auto& before = files[0].records;
  const auto& after = files[1].records;

  // Each key's records in NEW in their order, and how many are taken.
  struct Group {
    std::vector<size_t> records;
    size_t taken = 0;
  };
  std::map<std::string, Group> byKey;
  for (size_t j = 0; j < after.size(); ++j) {
    byKey[Key(after[j])].records.push_back(j);
  }
  constexpr size_t kNone = static_cast<size_t>(-1);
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

  std::vector<Change> removed, changed, moved, added;
  size_t changedUsers = 0;
  for (size_t i = 0, rank = 0; i < before.size(); ++i) {
    const formats::UserRecord& a = before[i];
    if (pair[i] == kNone) {
      removed.push_back({"removed", "#" + std::to_string(i),
                         TextCell(a, formats::kName).text, i});
      continue;
    }
    const size_t j = pair[i];
    const formats::UserRecord& b = after[j];
    const std::string where =
        "#" + std::to_string(i) + " -> #" + std::to_string(j);
    bool any = false;
    for (const auto& f : kTextFields) {
      const uint8_t* x = a.bytes + f.field.offset;
      const uint8_t* y = b.bytes + f.field.offset;
      if (std::memcmp(x, y, f.field.capacity + 1u) == 0) continue;
      any = true;
      std::string what = f.name;
      what.resize(std::max<size_t>(what.size(), 9), ' ');
      if (x[0] == y[0] && Chars(a, f.field) == Chars(b, f.field)) {
        // The text is the same; only the bytes behind it differ, which no
        // run of marno does, but the files are then not the same.
        what += "  " + Quoted(a, f.field) +
                " (the same text, other bytes behind it)";
      } else {
        what += "  " + Quoted(a, f.field) + " -> " + Quoted(b, f.field);
      }
      changed.push_back({"changed", where, what, i});
    }
    changedUsers += any;
    if (rank != rankAfter[j]) {
      moved.push_back({"moved", where, TextCell(b, formats::kName).text, i});
    }
    ++rank;
  }
  for (size_t j = 0; j < after.size(); ++j) {
    if (!matched[j]) {
      added.push_back({"added", "#" + std::to_string(j),
                       TextCell(after[j], formats::kName).text, j});
    }
  }

  const std::string& tailBefore = files[0].tail;
  const std::string& tailAfter = files[1].tail;
  std::string partial, partialCount;
  if (tailBefore != tailAfter) {
    if (tailAfter.empty()) {
      partial = "the " + Count(tailBefore.size(), "trailing byte") + " of " +
                Shown(oldName) + " are not in " + Shown(newName);
      partialCount = "partial record dropped";
    } else if (tailBefore.empty()) {
      partial = Shown(newName) + " ends in " +
                Count(tailAfter.size(), "trailing byte") + " that " +
                Shown(oldName) + " does not hold";
      partialCount = "partial record added";
    } else {
      partial = "the trailing bytes differ (" +
                std::to_string(tailBefore.size()) + " in " + Shown(oldName) +
                ", " + std::to_string(tailAfter.size()) + " in " +
                Shown(newName) + ")";
      partialCount = "partial record changed";
    }
  }

  for (int k = 0; k < 2; ++k) {
    std::printf("%s: %s", Shown(o.files[k]).c_str(),
                Count(files[k].records.size(), "user").c_str());
    if (!files[k].tail.empty()) {
      std::printf(" and a partial record of %s",
                  Count(files[k].tail.size(), "byte").c_str());
    }
    std::printf("\n");
  }
  // The lines shown: with --first, those of the first users of each kind,
  // then how many more there are.
  struct Line {
    const Change* change;  // or, when none, a count of the users not shown
    const char* kind;
    std::string more;
  };
  std::vector<Line> shown;
  for (const auto* list : {&removed, &changed, &moved, &added}) {
    size_t users = 0, hidden = 0;
    for (size_t k = 0; k < list->size(); ++k) {
      const Change& c = (*list)[k];
      const bool newUser = k == 0 || (*list)[k - 1].user != c.user;
      if (newUser) ++users;
      if (o.first >= 0 && users > static_cast<size_t>(o.first)) {
        hidden += newUser;
      } else {
        shown.push_back({&c, c.kind, ""});
      }
    }
    if (hidden > 0) {
      shown.push_back(
          {nullptr, list->front().kind, "and " + Count(hidden, "more user")});
    }
  }
  size_t width = 0;
  for (const Line& line : shown) {
    if (line.change != nullptr) {
      width = std::max(width, line.change->where.size());
    }
  }
  bool first = true;
  for (const Line& line : shown) {
    if (first) std::printf("\n");
    first = false;
    if (line.change != nullptr) {
      std::printf("%-8s %-*s  %s\n", line.change->kind, static_cast<int>(width),
                  line.change->where.c_str(), line.change->what.c_str());
    } else {
      std::printf("%-8s %s\n", line.kind, line.more.c_str());
    }
  }
  if (!partial.empty()) {
    if (first) std::printf("\n");
    first = false;
    std::printf("%-8s %s\n", "partial", partial.c_str());
  }
  std::printf("\n%s removed, %s added, %s changed (%s), %s moved%s%s\n",
              Count(removed.size(), "user").c_str(),
              Count(added.size(), "user").c_str(),
              Count(changedUsers, "user").c_str(),
              Count(changed.size(), "field").c_str(),
              Count(moved.size(), "user").c_str(),
              partialCount.empty() ? "" : ", ", partialCount.c_str());
  const bool same = removed.empty() && added.empty() && changed.empty() &&
                    moved.empty() && partial.empty();
  return same ? 0 : 1;
}

int Main(int argc, char** argv) {
  Options o;
  bool options = true;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (!options || a.size() < 2 || a[0] != '-') {
      o.files.emplace_back(a);
    } else if (a == "--") {
      options = false;
    } else if (a == "-h" || a == "--help") {
      Usage();
      return 0;
    } else if (a == "--version") {
      return formats::PrintVersion("marnolist");
    } else if (a == "--csv") {
      if (o.mode == Mode::kChanges) {
        return Refuse("--csv and --changes cannot be combined");
      }
      o.mode = Mode::kCsv;
    } else if (a == "--changes") {
      if (o.mode == Mode::kCsv) {
        return Refuse("--csv and --changes cannot be combined");
      }
      o.mode = Mode::kChanges;
    } else if (a == "-n" || a == "--first" || a.rfind("--first=", 0) == 0) {
      const bool joined = a.size() > 7 && a[7] == '=';
      const char* v = joined ? argv[i] + 8 : i + 1 < argc ? argv[++i] : nullptr;
      if (v == nullptr) {
        return Refuse("option '" + std::string(a) + "' requires an argument");
      }
      char* end = nullptr;
      errno = 0;
      const long n = std::strtol(v, &end, 10);
      if (errno != 0 || end == v || *end != '\0' || n < 0) {
        return Refuse("invalid number of users: '" + Shown(v) + "'");
      }
      o.first = n;
    } else {
      formats::RefuseArgument("marnolist", a);
      return formats::kUsageStatus;
    }
  }

  if (o.mode == Mode::kChanges) {
    if (o.files.size() != 2) {
      return Refuse(o.files.size() < 2
                        ? "--changes needs two files, OLD and NEW"
                        : "extra operand '" + Shown(o.files[2]) + "'");
    }
    // A report cut short by a full disk is trouble, as diff has it.
    return Finished(PrintChanges(o), 2);
  }
  if (o.files.size() > 1) {
    return Refuse("extra operand '" + Shown(o.files[1]) + "'");
  }
  const std::string name = o.files.empty() ? "USERS.BBS" : o.files[0];
  Userfile file;
  const std::string reason = Load(name, file);
  if (!reason.empty()) {
    std::fprintf(stderr, "marnolist: cannot read %s: %s\n", Shown(name).c_str(),
                 reason.c_str());
    return 1;
  }
  if (o.mode == Mode::kCsv) {
    PrintCsv(file, o.first);
    // Standard output is the table alone; the partial record is noted
    // where a script does not read it as a row.
    if (!file.tail.empty()) {
      std::fprintf(stderr, "marnolist: %s: %s: a partial record, not listed\n",
                   Shown(name).c_str(),
                   Count(file.tail.size(), "trailing byte").c_str());
    }
  } else {
    PrintTable(file, o.first);
  }
  return Finished(0, 1);
}

}  // namespace marnolist

int main(int argc, char** argv) {
  platform::OpenClosedStandardHandles();
  return marnolist::Main(argc, argv);
}
