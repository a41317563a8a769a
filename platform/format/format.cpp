/*
 * Fills a printf-style format from a list of tagged arguments, appending straight to the caller's
 * string. AppendFormat walks from one % to the next, takes the next argument for a verb other than
 * %%, and hands it to a helper that suits its kind: AppendPlain for bare text, AppendQuoted or
 * AppendEscapedCodePoint for escaped text. A verb and argument that do not fit never stop the
 * walk; a marker starting with %! goes into the output instead. Nothing is kept between calls.
 */
#include "platform/format/format.h"

#include <utf8proc.h>

#include <charconv>

#include "platform/text/utf8.h"

namespace platform::fmt {
namespace {

const char kHex[] = "0123456789abcdef";

void AppendInt(std::string& out, int64_t v) {
  // The longest value, -9223372036854775808, takes 20 characters, so to_chars cannot run out of
  // room and its error code is not read. It writes no terminating NUL; r.ptr marks the end.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void AppendUint(std::string& out, uint64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void AppendDouble(std::string& out, double v) {
  char buf[64];
  // Without a precision, to_chars gives the shortest text that reads back as the same double: 1.5
  // gives "1.5" and 2.0 gives "2".
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

const char* TypeName(const Arg& a) {
  switch (a.kind()) {
    case Arg::Kind::kInt:
      return "int";
    case Arg::Kind::kUint:
      return "uint";
    case Arg::Kind::kBool:
      return "bool";
    case Arg::Kind::kDouble:
      return "float64";
    case Arg::Kind::kText:
      return "string";
    case Arg::Kind::kError:
      return "error";
    case Arg::Kind::kCodePoint:
      return "int32";
    case Arg::Kind::kNone:
      break;
  }
  return "nil";
}

// The plain text form of an argument (%v).
void AppendPlain(std::string& out, const Arg& a) {
  switch (a.kind()) {
    case Arg::Kind::kInt:
      AppendInt(out, a.Int());
      return;
    case Arg::Kind::kUint:
      AppendUint(out, a.Uint());
      return;
    case Arg::Kind::kBool:
      out += a.Int() ? "true" : "false";
      return;
    case Arg::Kind::kDouble:
      AppendDouble(out, a.Double());
      return;
    case Arg::Kind::kText:
      out += a.Text();
      return;
    case Arg::Kind::kError:
      // Arg sets the pointer whenever it sets this kind, so it can be dereferenced; the test is on
      // the Error itself, and an empty one prints as <nil>.
      if (*a.ErrorPtr()) {
        out += a.ErrorPtr()->Message();
      } else {
        out += "<nil>";
      }
      return;
    case Arg::Kind::kCodePoint:
      AppendUtf8(out, a.Int());
      return;
    case Arg::Kind::kNone:
      out += "<nil>";
      return;
  }
}

void AppendBad(std::string& out, char verb, const Arg& a) {
  out += "%!";
  out += verb;
  out += '(';
  out += TypeName(a);
  out += '=';
  AppendPlain(out, a);
  out += ')';
}

// Decides by Unicode general category. Controls, format characters, surrogates, private-use and
// unassigned code points and separators reach the default and are refused; U+0020 is a separator
// too, hence the early return.
bool IsPrint(int32_t cp) {
  if (cp == ' ') return true;
  switch (utf8proc_category(cp)) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
    case UTF8PROC_CATEGORY_PC:
    case UTF8PROC_CATEGORY_PD:
    case UTF8PROC_CATEGORY_PS:
    case UTF8PROC_CATEGORY_PE:
    case UTF8PROC_CATEGORY_PI:
    case UTF8PROC_CATEGORY_PF:
    case UTF8PROC_CATEGORY_PO:
    case UTF8PROC_CATEGORY_SM:
    case UTF8PROC_CATEGORY_SC:
    case UTF8PROC_CATEGORY_SK:
    case UTF8PROC_CATEGORY_SO:
      return true;
    default:
      return false;
  }
}

// Writes one code point as it stands inside the given quotes. The quote and the backslash come
// first because they are printable ASCII and would otherwise go out bare. Only the quote in use is
// escaped, so " stays as it is between single quotes.
void AppendEscapedCodePoint(std::string& out, int32_t cp, char quote) {
  if (cp == quote || cp == '\\') {
    out += '\\';
    out += static_cast<char>(cp);
    return;
  }
  if (cp < 0x80 && cp >= 0x20 && cp != 0x7f) {
    out += static_cast<char>(cp);
    return;
  }
  if (cp >= 0x80 && IsPrint(cp)) {
    AppendUtf8(out, cp);
    return;
  }
  switch (cp) {
    case '\a':
      out += "\\a";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\v':
      out += "\\v";
      return;
    default:
      break;
  }
  // Only DEL and controls without a short escape get here below 0x80, so cp >> 4 is at most 7:
  // 0x1b gives \x1b.
  if (cp < 0x80) {
    out += "\\x";
    out += kHex[cp >> 4];
    out += kHex[cp & 0xf];
  } else if (cp < 0x10000) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(cp >> shift) & 0xf];
  } else {
    out += "\\U";
    // Eight digits, highest nibble first: 0xe0001 becomes \U000e0001.
    for (int shift = 28; shift >= 0; shift -= 4) out += kHex[(cp >> shift) & 0xf];
  }
}

}  // namespace

void AppendUtf8(std::string& out, int64_t r) {
  // Must precede the cast to 32 bits, which could otherwise turn a large value into a different,
  // valid code point.
  if (r < 0 || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) r = 0xFFFD;
  utf8proc_uint8_t buf[4];
  auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(r), buf);
  out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
}

void AppendQuoted(std::string& out, std::string_view text) {
  out += '"';
  size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      AppendEscapedCodePoint(out, c, '"');
      ++i;
      continue;
    }
    const platform::text::DecodedCodePoint d = platform::text::DecodeUtf8(text, i);
    // Only one byte is consumed, and decoding starts again at the next. The bytes ed a0 80 (an
    // encoded surrogate) therefore give three \x escapes.
    if (!d.valid()) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
      ++i;
      continue;
    }
    AppendEscapedCodePoint(out, d.code_point, '"');
    i += d.width;
  }
  out += '"';
}

std::string Quote(std::string_view text) {
  std::string out;
  AppendQuoted(out, text);
  return out;
}

void AppendFormat(std::string& out, std::string_view format, std::span<const Arg> args,
                  std::vector<Error>* wrapped) {
  // Index of the first argument not yet taken. Neither %% nor a missing argument moves it; an
  // unknown verb does, as its marker shows the argument.
  size_t next = 0;
  size_t i = 0;
  while (i < format.size()) {
    size_t pct = format.find('%', i);
    if (pct == std::string_view::npos) {
      out.append(format.substr(i));
      break;
    }
    out.append(format.substr(i, pct - i));
    // A lone % at the end leaves the loop, but arguments still unused are reported below.
    if (pct + 1 >= format.size()) {
      out += "%!(NOVERB)";
      break;
    }
    char verb = format[pct + 1];
    // Steps over the % and its verb before any branch, so each continue resumes after them.
    i = pct + 2;
    if (verb == '%') {
      out += '%';
      continue;
    }
    if (next >= args.size()) {
      out += "%!";
      out += verb;
      out += "(MISSING)";
      continue;
    }
    const Arg& a = args[next++];
    switch (verb) {
      case 'v':
      case 's':
        AppendPlain(out, a);
        break;
      case 'd':
        if (a.kind() == Arg::Kind::kInt || a.kind() == Arg::Kind::kCodePoint) {
          AppendInt(out, a.Int());
        } else if (a.kind() == Arg::Kind::kUint) {
          AppendUint(out, a.Uint());
        } else {
          AppendBad(out, verb, a);
        }
        break;
      case 'q':
        if (a.kind() == Arg::Kind::kText) {
          AppendQuoted(out, a.Text());
        } else if (a.kind() == Arg::Kind::kError && *a.ErrorPtr()) {
          AppendQuoted(out, a.ErrorPtr()->Message());
        } else if (a.kind() == Arg::Kind::kCodePoint) {
          out += '\'';
          int64_t r = a.Int();
          // AppendEscapedCodePoint does no range check of its own, so none (-1), surrogates and
          // values past 0x10FFFF become U+FFFD here, before narrowing.
          if (r < 0 || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) r = 0xFFFD;
          AppendEscapedCodePoint(out, static_cast<int32_t>(r), '\'');
          out += '\'';
        } else {
          AppendBad(out, verb, a);
        }
        break;
      case 'w':
        if (a.kind() == Arg::Kind::kError) {
          AppendPlain(out, a);
          // An empty error prints as <nil> but is not collected. With a null list, %w only prints.
          if (wrapped && *a.ErrorPtr()) wrapped->push_back(*a.ErrorPtr());
        } else {
          AppendBad(out, verb, a);
        }
        break;
      case 'c':
        if (a.kind() == Arg::Kind::kCodePoint || a.kind() == Arg::Kind::kInt) {
          AppendUtf8(out, a.Int());
        } else if (a.kind() == Arg::Kind::kUint) {
          AppendUtf8(out, a.Uint() > 0x10FFFF ? -1 : static_cast<int64_t>(a.Uint()));
        } else {
          AppendBad(out, verb, a);
        }
        break;
      default:
        AppendBad(out, verb, a);
        break;
    }
  }
  // Starts at the first unused argument: "x" with 1 and "y" gives x%!(EXTRA int=1, string=y).
  if (next < args.size()) {
    out += "%!(EXTRA ";
    for (size_t k = next; k < args.size(); ++k) {
      if (k > next) out += ", ";
      out += TypeName(args[k]);
      out += '=';
      AppendPlain(out, args[k]);
    }
    out += ')';
  }
}

}  // namespace platform::fmt
