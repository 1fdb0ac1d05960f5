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
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "formats/command_line.h"
#include "formats/user_record.h"
#include "platform/base/standard_handles.h"
#include "report/changes.h"
#include "report/text.h"

namespace marnolist {

using report::Cell;
using report::Count;
using report::CsvField;
using report::kTextFields;
using report::Plain;
using report::TextCell;
using report::Userfile;

struct Options {
  bool changes = false;
  bool csv = false;
  bool only = false;  // --only was given
  std::vector<std::string> files;
  long first = -1;  // -1: every record (with --changes: every user of a kind)
  report::ChangeOptions report;
};

void Usage() {
  std::fputs(
      "Usage: marnolist [--first N] [--csv] [FILE]\n"
      "       marnolist --changes [--only KINDS] [--first N] [--csv] OLD NEW\n"
      "Lists a userfile (default USERS.BBS) as a table: index, Name, Handle,\n"
      "Location, Flags and Priority. Texts are shown in code page 437 as the\n"
      "PC screen shows them; control bytes appear as their symbols.\n"
      "A text whose length byte exceeds its field is shown cut to the field\n"
      "and marked with …. Flags are hex, with R when the removal mark is set.\n"
      "\n"
      "With --changes, reports what a run of marno changed from OLD to NEW,\n"
      "typically USERS.BAK and USERS.BBS: the users removed, every text field\n"
      "that changed with its old and new text, the users whose place among\n"
      "the users both files hold changed (the first 5 of them, unless --only\n"
      "or --first says otherwise), the users only NEW holds, and a count of\n"
      "each. A user of OLD is found in NEW by the bytes outside the name,\n"
      "handle, location and address fields, which marno never changes;\n"
      "users who agree in all of them are paired in their order.\n"
      "\n"
      "  -n, --first N   list only the first N users; with --changes, the\n"
      "                  first N users of each kind (the counts are of all)\n"
      "      --csv       write the users as CSV (RFC 4180, UTF-8) with every\n"
      "                  text field, the flags in decimal, and a Marked "
      "column\n"
      "                  that is 1 when the removal mark is set; with\n"
      "                  --changes, one row per user and change: Kind, Old\n"
      "                  index, New index, Field, Old text, New text\n"
      "      --changes   compare OLD with NEW\n"
      "      --only KINDS\n"
      "                  with --changes, show only these kinds, all their\n"
      "                  users: a comma-separated list of removed, changed,\n"
      "                  moved, added and partial (the counts are of all)\n"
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

unsigned PriorityOf(const formats::UserRecord& record) {
  return record.bytes[formats::kPriorityOffset] |
         record.bytes[formats::kPriorityOffset + 1] << 8;
}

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

int PrintChanges(const Options& o) {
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
  const report::ChangeReport r = report::Changes(
      Shown(o.files[0]), files[0], Shown(o.files[1]), files[1], o.report);
  std::fwrite(r.text.data(), 1, r.text.size(), stdout);
  return r.same ? 0 : 1;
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
      o.csv = true;
    } else if (a == "--changes") {
      o.changes = true;
    } else if (a == "--only" || a.rfind("--only=", 0) == 0) {
      const bool joined = a.size() > 6 && a[6] == '=';
      const char* v = joined ? argv[i] + 7 : i + 1 < argc ? argv[++i] : nullptr;
      if (v == nullptr) {
        return Refuse("option '--only' requires an argument");
      }
      std::string bad;
      const unsigned kinds = report::ParseKinds(v, bad);
      if (kinds == 0) {
        return Refuse("invalid kind '" + Shown(bad) +
                      "': choose from removed, changed, moved, added, "
                      "partial");
      }
      // Given twice, the lists add up.
      o.report.kinds = (o.only ? o.report.kinds : 0) | kinds;
      o.only = true;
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

  if (o.only && !o.changes) return Refuse("--only needs --changes");
  if (o.changes) {
    o.report.kindsChosen = o.only;
    o.report.first = o.first;
    o.report.csv = o.csv;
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
  if (o.csv) {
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
