// marnolist: prints a userfile as a table, one user a line.
//
// A userfile holds whatever its users and line noise put there, control
// bytes included. Every byte of a text is shown as the PC screen shows it,
// through code page 437, so the listing cannot move the cursor, ring the
// bell or switch the terminal's modes, and what is seen is what marno sees.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "formats/user_record.h"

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

struct Options {
  std::string file = "USERS.BBS";
  long first = -1;  // -1: every record
};

void Usage(FILE* to) {
  std::fputs(
      "Usage: marnolist [options] [FILE]\n"
      "Lists a userfile (default USERS.BBS) as a table: index, Name, Handle,\n"
      "Location, Flags and Priority. Texts are shown in code page 437 as the\n"
      "PC screen shows them; control bytes appear as their symbols.\n"
      "A name whose length byte exceeds its field is shown cut to the field\n"
      "and marked with …. Flags are hex, with R when the removal mark is set.\n"
      "\n"
      "  -n, --first N   list only the first N users\n"
      "  -h, --help      show this help\n",
      to);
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

Cell TextCell(const formats::UserRecord& record, formats::TextField field) {
  const uint8_t length = record.bytes[field.offset];
  const size_t shown = std::min<size_t>(length, field.capacity);
  Cell c = Glyphs(
      {reinterpret_cast<const char*>(record.bytes) + field.offset + 1, shown});
  if (length > field.capacity) {
    c.text += kOverlong;
    c.width += 1;
  }
  return c;
}

constexpr int kColumns = 6;
constexpr const char* kHeads[kColumns] = {"#",        "Name",  "Handle",
                                          "Location", "Flags", "Priority"};
constexpr bool kRightAligned[kColumns] = {true,  false, false,
                                          false, false, true};

std::vector<Cell> Row(const formats::UserRecord& record, long index) {
  const uint8_t flags = record.bytes[formats::kFlagsOffset];
  const unsigned priority = record.bytes[formats::kPriorityOffset] |
                            record.bytes[formats::kPriorityOffset + 1] << 8;
  char flagText[8];
  std::snprintf(flagText, sizeof flagText, "%02X%s", flags,
                (flags & formats::kRemovalMark) != 0 ? " R" : "");
  return {Plain(std::to_string(index)),
          TextCell(record, formats::kName),
          TextCell(record, formats::kHandle),
          TextCell(record, formats::kLocation),
          Plain(flagText),
          Plain(std::to_string(priority))};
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

int Main(int argc, char** argv) {
  Options o;
  bool haveFile = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "-h" || a == "--help") {
      Usage(stdout);
      return 0;
    }
    if (a == "-n" || a == "--first") {
      char* end = nullptr;
      errno = 0;
      const long n = i + 1 < argc ? std::strtol(argv[i + 1], &end, 10) : -1;
      if (i + 1 >= argc || errno != 0 || end == argv[i + 1] || *end != '\0' ||
          n < 0) {
        std::fprintf(stderr, "marnolist: bad or missing value for %s\n",
                     argv[i]);
        Usage(stderr);
        return 2;
      }
      o.first = n;
      ++i;
    } else if (a.size() > 1 && a[0] == '-') {
      std::fprintf(stderr, "marnolist: unknown option '%s'\n", argv[i]);
      Usage(stderr);
      return 2;
    } else if (haveFile) {
      std::fprintf(stderr, "marnolist: one file only\n");
      Usage(stderr);
      return 2;
    } else {
      o.file = argv[i];
      haveFile = true;
    }
  }

  FILE* file = std::fopen(o.file.c_str(), "rb");
  if (file == nullptr) {
    std::fprintf(stderr, "marnolist: cannot open %s: %s\n", o.file.c_str(),
                 std::strerror(errno));
    return 1;
  }
  std::vector<std::vector<Cell>> rows;
  size_t widths[kColumns];
  for (int i = 0; i < kColumns; ++i) widths[i] = std::strlen(kHeads[i]);
  long records = 0;
  size_t trailing = 0;
  for (;;) {
    formats::UserRecord record;
    const size_t got = std::fread(record.bytes, 1, sizeof record.bytes, file);
    if (got < sizeof record.bytes) {
      trailing = got;
      break;
    }
    if (o.first < 0 || records < o.first) {
      rows.push_back(Row(record, records));
      for (int i = 0; i < kColumns; ++i) {
        widths[i] = std::max(widths[i], rows.back()[i].width);
      }
    }
    ++records;
  }
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) {
    std::fprintf(stderr, "marnolist: cannot read %s\n", o.file.c_str());
    return 1;
  }

  std::vector<Cell> head;
  for (const char* h : kHeads) head.push_back(Plain(h));
  PrintRow(head, widths);
  for (const auto& row : rows) PrintRow(row, widths);
  std::printf("%ld user%s", records, records == 1 ? "" : "s");
  if (static_cast<long>(rows.size()) < records) {
    std::printf(", first %zu shown", rows.size());
  }
  if (trailing > 0) {
    std::printf("; %zu trailing byte%s: a partial record, not counted",
                trailing, trailing == 1 ? "" : "s");
  }
  std::printf("\n");
  return 0;
}

}  // namespace marnolist

int main(int argc, char** argv) { return marnolist::Main(argc, argv); }
