// Forced into every file (-include) of a build whose compiler needs it (the
// top CMakeLists.txt tests for that): Debian's clang 14 lacks the builtin
// that the standard library's <source_location> needs, so that header
// declares nothing there. The layer uses source_location only for the line
// of a failing call, and clang 14's older builtins give that line when they
// stand in a default argument, as they do here (constexpr, since clang 14
// rejects a consteval one there); the real header is used wherever it works.
#pragma once

#if defined(__clang__) && __cplusplus > 201703L && \
    !__has_builtin(__builtin_source_location)
#include <cstdint>
#include <source_location>

namespace std {
struct source_location {
  static constexpr source_location current(
      uint_least32_t line = __builtin_LINE(),
      uint_least32_t column = __builtin_COLUMN(),
      const char* file = __builtin_FILE(),
      const char* function = __builtin_FUNCTION()) noexcept {
    source_location location;
    location.line_ = line;
    location.column_ = column;
    location.file_ = file;
    location.function_ = function;
    return location;
  }
  constexpr source_location() noexcept = default;
  constexpr uint_least32_t line() const noexcept { return line_; }
  constexpr uint_least32_t column() const noexcept { return column_; }
  constexpr const char* file_name() const noexcept { return file_; }
  constexpr const char* function_name() const noexcept { return function_; }

 private:
  uint_least32_t line_ = 0;
  uint_least32_t column_ = 0;
  const char* file_ = "";
  const char* function_ = "";
};
}  // namespace std
#endif
