// Text layout on counted strings of at most 255 characters.
#include "screen/text.h"

#include <cstring>

namespace screen {

namespace {

constexpr uint8_t kBlank = ' ';
constexpr uint8_t kFullStop = '.';
constexpr int kMaxLength = 255;
// Wider than this the result is laid out differently (see CenterText).
constexpr uint8_t kScreenWidth = 80;

void AppendBlanks(formats::Text& text, int count) {
  while (count > 0 && text.length < kMaxLength) {
    text.chars[text.length++] = kBlank;
    --count;
  }
}

}  // namespace

uint8_t LowerChar(uint8_t character) {
  if (character >= 'A' && character <= 'Z') {
    return static_cast<uint8_t>(character + ('a' - 'A'));
  }
  return character;
}

uint8_t UpperChar(uint8_t character) {
  if (character >= 'a' && character <= 'z') {
    return static_cast<uint8_t>(character - ('a' - 'A'));
  }
  return character;
}

formats::Text RepeatChar(uint8_t character, uint8_t count) {
  formats::Text result;
  for (int i = 0; i < count; ++i) result.chars[i] = character;
  result.length = count;
  return result;
}

formats::Text PadRight(formats::Text text, uint8_t width) {
  // One blank more than the width; a text cannot grow past 255, so width 255
  // stops there.
  if (text.length <= width) AppendBlanks(text, width + 1 - text.length);
  return text;
}

formats::Text CenterText(const formats::Text& text, uint8_t width) {
  const int length = text.length;
  if (width > kScreenWidth) {
    // Centring is only laid out for the screen's width; a wider result keeps
    // the text at its start and is blank after it.
    formats::Text wide = text;
    AppendBlanks(wide, width - length);
    return wide;
  }
  if (width <= length) return text;
  // At most the screen's width in all, so it fits; the processor centres a
  // progress line for every record.
  const int pad = (width - length) / 2;
  formats::Text result;
  std::memset(result.chars, kBlank, size_t(pad));
  std::memcpy(result.chars + pad, text.chars, size_t(length));
  std::memset(result.chars + pad + length, kBlank, size_t(pad));
  result.length = static_cast<uint8_t>(pad + length + pad);
  return result;
}

void TrimLeft(formats::Text& text) {
  int skip = 0;
  while (skip < text.length && text.chars[skip] == kBlank) ++skip;
  if (skip == 0) return;
  for (int i = skip; i < text.length; ++i) text.chars[i - skip] = text.chars[i];
  text.length = static_cast<uint8_t>(text.length - skip);
}

void TrimRight(formats::Text& text) {
  while (text.length > 0 && text.chars[text.length - 1] == kBlank) {
    --text.length;
  }
}

formats::Text CapitalizeWords(formats::Text text) {
  TrimLeft(text);
  TrimRight(text);
  const int n = text.length;
  // Each decision looks at the character before, which is already recased;
  // recasing never turns a character into a blank or a full stop, so that
  // makes no difference.
  for (int p = 0; p + 1 < n; ++p) {
    const uint8_t before = text.chars[p];
    uint8_t& next = text.chars[p + 1];
    next = (before == kBlank || before == kFullStop) ? UpperChar(next)
                                                     : LowerChar(next);
  }
  if (n > 0) text.chars[0] = UpperChar(text.chars[0]);
  return text;
}

formats::Text NumberText(uint32_t value) {
  char digits[10];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  formats::Text text;
  for (int i = 0; i < n; ++i) text.chars[i] = digits[n - 1 - i];
  text.length = static_cast<uint8_t>(n);
  return text;
}

formats::Text RuntimeErrorLine(uint16_t number, uint16_t location) {
  formats::Text line = formats::MakeText("Runtime error #");
  formats::Append(line, formats::View(NumberText(number)));
  formats::Append(line, " at ");
  formats::Append(line, formats::View(NumberText(location)));
  return line;
}

}  // namespace screen
