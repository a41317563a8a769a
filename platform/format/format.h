// printf-style formatting with the verbs %v %d %s %q %w %c and %%.
//
//   %v  a value's plain text: a number in decimal, a text unchanged, an error's
//       message, true/false, a character as itself, any type T that has a
//       `std::string FormatValue(const T&)` found by argument-dependent lookup
//   %s  the same as %v
//   %d  an integer in decimal (a character as its code point)
//   %q  a text (or an error's message) in double quotes, escaped as
//       AppendQuoted says; a character in single quotes, escaped the same way
//       except that ' is written \' and " is kept; U+FFFD for none or an
//       invalid one
//   %w  an error's message; Errorf wraps the argument
//   %c  one character (Unicode code point); U+FFFD for none or an invalid one
//
// A missing argument gives "%!v(MISSING)", a verb that does not suit its
// argument "%!d(string=abc)", an unknown verb "%!z(int=1)", and surplus
// arguments "%!(EXTRA int=1, string=x)". No flags or widths are understood.
//
// Thread-safety: all functions are pure and safe to call from any thread.
#pragma once

#include <concepts>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/errors/error.h"

namespace platform::fmt {

// A character argument for %c. A negative value means "no character".
struct CodePoint {
  int32_t value;
};

template <typename T>
concept HasFormatValue = requires(const T& v) {
  { FormatValue(v) } -> std::convertible_to<std::string>;
};

// One formatting argument. It refers to texts it was made from, so it must not
// outlive them (arguments live for one call only).
class Arg {
 public:
  enum class Kind { kNone, kInt, kUint, kBool, kDouble, kText, kError, kCodePoint };

  Arg() = default;
  Arg(bool v) : kind_(Kind::kBool), i_(v) {}
  Arg(char v) : kind_(Kind::kCodePoint), i_(static_cast<unsigned char>(v)) {}
  Arg(char32_t v) : kind_(Kind::kCodePoint), i_(static_cast<int64_t>(v)) {}
  Arg(CodePoint v) : kind_(Kind::kCodePoint), i_(v.value) {}
  template <std::signed_integral T>
  requires(!std::same_as<T, char> && !std::same_as<T, bool>) Arg(T v) : kind_(Kind::kInt), i_(v) {}
  template <std::unsigned_integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, char> && !std::same_as<T, char32_t> &&
           !std::same_as<T, char8_t> && !std::same_as<T, char16_t>) Arg(T v)
      : kind_(Kind::kUint), u_(v) {}
  Arg(double v) : kind_(Kind::kDouble), d_(v) {}
  Arg(const char* v) : kind_(Kind::kText), text_(v ? v : "") {}
  Arg(std::string_view v) : kind_(Kind::kText), text_(v) {}
  Arg(const std::string& v) : kind_(Kind::kText), text_(v) {}
  Arg(const Error& v) : kind_(Kind::kError), error_(&v) {}
  template <typename T>
  requires HasFormatValue<T> Arg(const T& v)
      : kind_(Kind::kText), owned_(FormatValue(v)), has_owned_(true) {}

  Arg(const Arg& o) { *this = o; }
  // NOLINTNEXTLINE(bugprone-unhandled-self-assignment): copying onto itself is harmless
  Arg& operator=(const Arg& o) {
    kind_ = o.kind_;
    i_ = o.i_;
    u_ = o.u_;
    d_ = o.d_;
    error_ = o.error_;
    owned_ = o.owned_;
    has_owned_ = o.has_owned_;
    text_ = o.text_;
    return *this;
  }

  Kind kind() const { return kind_; }
  int64_t Int() const { return i_; }
  uint64_t Uint() const { return u_; }
  double Double() const { return d_; }
  std::string_view Text() const { return has_owned_ ? std::string_view(owned_) : text_; }
  const Error* ErrorPtr() const { return error_; }

 private:
  Kind kind_ = Kind::kNone;
  int64_t i_ = 0;
  uint64_t u_ = 0;
  double d_ = 0;
  std::string_view text_;
  const Error* error_ = nullptr;
  std::string owned_;
  bool has_owned_ = false;
};

// Appends `format` filled with `args` to `out`. When `wrapped` is not null,
// the non-empty errors consumed by %w are appended to it.
void AppendFormat(std::string& out, std::string_view format, std::span<const Arg> args,
                  std::vector<Error>* wrapped = nullptr);

inline std::string Format(std::string_view format, std::span<const Arg> args,
                          std::vector<Error>* wrapped = nullptr) {
  std::string out;
  AppendFormat(out, format, args, wrapped);
  return out;
}

// Appends `text` in double quotes. The bytes 20..7E are kept, but for " and
// \, written \" and \\. The bytes 07 08 09 0A 0B 0C 0D are written \a \b \t
// \n \v \f \r; every other byte below 20, the byte 7F (DEL) and each byte
// that starts no valid UTF-8 sequence are written \x and two hex digits. A
// character from U+0080 up is kept when it prints (a letter, mark, number,
// punctuation or symbol, of any script) and otherwise written \u and four hex
// digits, or above U+FFFF \U and eight: the controls U+0080..U+009F, the
// spaces other than U+0020 (U+00A0, U+2028), format characters (U+200B),
// private-use and unassigned code points. Hex digits are in lower case.
void AppendQuoted(std::string& out, std::string_view text);
std::string Quote(std::string_view text);

// Appends the UTF-8 form of code point `r`; U+FFFD when it is not one.
void AppendUtf8(std::string& out, int64_t r);

}  // namespace platform::fmt

namespace platform {

template <typename... Args>
std::string Sprintf(std::string_view format, const Args&... args) {
  const fmt::Arg list[] = {fmt::Arg(args)..., fmt::Arg()};
  return fmt::Format(format, std::span<const fmt::Arg>(list, sizeof...(Args)));
}

}  // namespace platform
