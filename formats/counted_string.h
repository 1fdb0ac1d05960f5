// A length byte followed by a fixed capacity of code page 437 characters, as
// the records on disk hold their texts. Storing a longer text keeps its
// first Capacity characters; the bytes behind the length (the slack) are left
// as they were, because the files carry them unchanged.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace formats {

template <int Capacity>
struct CountedString {
  static_assert(Capacity >= 1 && Capacity <= 255);
  uint8_t length = 0;
  uint8_t chars[Capacity] = {};
};

// Texts being worked on.
using Text = CountedString<255>;

// The characters; a length byte above the capacity is cut to the capacity,
// so a view never reaches outside the string.
template <int Capacity>
std::string_view View(const CountedString<Capacity>& s) {
  return {reinterpret_cast<const char*>(s.chars),
          std::min<size_t>(s.length, Capacity)};
}

template <int Capacity>
void Assign(CountedString<Capacity>& s, std::string_view text) {
  const size_t n = std::min<size_t>(text.size(), Capacity);
  std::copy_n(text.data(), n, s.chars);
  s.length = static_cast<uint8_t>(n);
}

template <int Capacity>
CountedString<Capacity> MakeCounted(std::string_view text) {
  CountedString<Capacity> s;
  Assign(s, text);
  return s;
}

inline Text MakeText(std::string_view text) { return MakeCounted<255>(text); }

// Appends what fits; gives false when a character did not fit.
template <int Capacity>
bool Append(CountedString<Capacity>& s, std::string_view text) {
  const size_t used = std::min<size_t>(s.length, Capacity);
  const size_t n = std::min<size_t>(text.size(), Capacity - used);
  std::copy_n(text.data(), n, s.chars + used);
  s.length = static_cast<uint8_t>(used + n);
  return n == text.size();
}

}  // namespace formats
