#include "internal/config/dotenv.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <unordered_map>
#include <unordered_set>

#include "platform/cleanup/cleanup.h"
#include "platform/text/utf8.h"

extern char** environ;

namespace ambrel::config {
namespace {

using platform::text::DecodedCodePoint;
using platform::text::DecodeUtf8;
using platform::text::kInvalidCodePoint;

// White space within a line.
bool IsInlineSpace(int32_t c) {
  return c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == ' ' || c == 0x85 || c == 0xa0;
}

// A byte allowed in a name, read as ISO 8859-1: letters, numerals, "_", "."
// and inline space.
bool IsNameByte(unsigned char b) {
  if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9')) return true;
  if (b == '_' || b == '.') return true;
  if (IsInlineSpace(b)) return true;
  if (b < 0xaa) return false;
  // Latin-1 letters and numerals.
  return b == 0xaa || b == 0xb2 || b == 0xb3 || b == 0xb5 || b == 0xb9 || b == 0xba ||
         (b >= 0xbc && b <= 0xbe) || (b >= 0xc0 && b != 0xd7 && b != 0xf7);
}

bool IsRefNameChar(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }

// The index of the first character at or after `i` that is not space.
size_t SkipSpace(std::string_view s, size_t i, bool (*is_space)(int32_t)) {
  while (i < s.size()) {
    const DecodedCodePoint d = DecodeUtf8(s, i);
    if (!is_space(d.code_point)) break;
    i += d.width;
  }
  return i;
}

// `s` without white space (or inline space) at its end.
std::string_view TrimEnd(std::string_view s, bool (*is_space)(int32_t)) {
  size_t keep = 0;
  for (size_t i = 0; i < s.size();) {
    const DecodedCodePoint d = DecodeUtf8(s, i);
    i += d.width;
    if (!is_space(d.code_point)) keep = i;
  }
  return s.substr(0, keep);
}

class Parser {
 public:
  explicit Parser(std::string src) : src_(std::move(src)) {}

  std::optional<std::vector<EnvEntry>> Run() {
    const std::string_view s = src_;
    size_t pos = 0;
    for (;;) {
      pos = SkipSpace(s, pos, platform::text::IsSpace);
      if (pos >= s.size()) break;
      if (s[pos] == '#') {
        const size_t lf = s.find('\n', pos);
        if (lf == std::string_view::npos) break;
        pos = lf + 1;
        continue;
      }
      if (s.compare(pos, 6, "export") == 0 && pos + 6 < s.size()) {
        const size_t after = SkipSpace(s, pos + 6, IsInlineSpace);
        if (after > pos + 6) pos = after;
      }
      size_t sep = pos;
      while (sep < s.size() && s[sep] != '=' && s[sep] != ':') {
        if (!IsNameByte(static_cast<unsigned char>(s[sep]))) return std::nullopt;
        ++sep;
      }
      if (sep >= s.size()) {
        // A statement without a separator at the end: an empty name, never set.
        Set(std::string(), std::string(s.substr(pos)));
        break;
      }
      std::string name(TrimEnd(s.substr(pos, sep - pos), platform::text::IsSpace));
      pos = SkipSpace(s, sep + 1, IsInlineSpace);

      std::string value;
      if (pos < s.size() && (s[pos] == '"' || s[pos] == '\'')) {
        const char quote = s[pos];
        size_t close = pos + 1;
        while (close < s.size() && !(s[close] == quote && s[close - 1] != '\\')) ++close;
        if (close >= s.size()) return std::nullopt;  // no closing quote
        std::string_view inner = s.substr(pos + 1, close - pos - 1);
        while (!inner.empty() && inner.front() == quote) inner.remove_prefix(1);
        while (!inner.empty() && inner.back() == quote) inner.remove_suffix(1);
        value = quote == '"' ? Expand(Unescape(inner)) : std::string(inner);
        pos = close + 1;
      } else {
        size_t end = s.find_first_of("\r\n", pos);
        if (end == std::string_view::npos) end = s.size();
        value = Expand(Unquoted(s.substr(pos, end - pos)));
        pos = end;
      }
      Set(std::move(name), std::move(value));
    }
    return std::move(entries_);
  }

 private:
  void Set(std::string name, std::string value) {
    auto [it, inserted] = index_.try_emplace(name, entries_.size());
    if (inserted) {
      entries_.push_back(EnvEntry{std::move(name), std::move(value)});
    } else {
      entries_[it->second].value = std::move(value);
    }
  }

  // An unquoted value: valid UTF-8, without its inline comment, trimmed.
  static std::string Unquoted(std::string_view raw) {
    std::string v;
    v.reserve(raw.size());
    size_t comment = std::string::npos;
    int32_t prev = kInvalidCodePoint;
    for (size_t i = 0; i < raw.size();) {
      const DecodedCodePoint d = DecodeUtf8(raw, i);
      if (d.code_point == '#' && IsInlineSpace(prev)) comment = v.size();
      if (!d.valid()) {
        v += "\xef\xbf\xbd";
      } else {
        v.append(raw.data() + i, d.width);
      }
      prev = d.code_point;
      i += d.width;
    }
    // A value that begins with "#" has no comment.
    if (comment != std::string::npos && v[0] != '#') v.resize(comment);
    std::string_view t = v;
    size_t start = 0;
    while (start < t.size()) {
      const DecodedCodePoint d = DecodeUtf8(t, start);
      if (!IsInlineSpace(d.code_point)) break;
      start += d.width;
    }
    t = TrimEnd(t.substr(start), IsInlineSpace);
    return std::string(t);
  }

  // The escapes of a double-quoted value, in two passes: \n and \r first,
  // then a backslash before anything but "$" is dropped.
  static std::string Unescape(std::string_view in) {
    std::string first;
    first.reserve(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
      if (in[i] == '\\' && i + 1 < in.size()) {
        const char next = in[i + 1];
        if (next == 'n') {
          first += '\n';
        } else if (next == 'r') {
          first += '\r';
        } else {
          first += '\\';
          first += next;
        }
        ++i;
        continue;
      }
      first += in[i];
    }
    std::string out;
    out.reserve(first.size());
    for (size_t i = 0; i < first.size(); ++i) {
      if (first[i] == '\\' && i + 1 < first.size() && first[i + 1] != '$') {
        out += first[++i];
        continue;
      }
      out += first[i];
    }
    return out;
  }

  // References to names of earlier statements: $NAME, ${NAME}, with either
  // brace alone enough. A backslash before the "$" of a reference keeps the
  // reference as written, without the backslash. A "$" that begins no
  // reference ("$" before anything but a name, "$(") stays as it is, and so
  // does a backslash before it.
  std::string Expand(std::string_view in) const {
    std::string out;
    out.reserve(in.size());
    size_t i = 0;
    while (i < in.size()) {
      if (in[i] != '$') {
        out += in[i++];
        continue;
      }
      size_t j = i + 1;
      if (j < in.size() && in[j] == '(') {
        out += "$(";
        i = j + 1;
        continue;
      }
      if (j < in.size() && in[j] == '{') ++j;
      size_t k = j;
      while (k < in.size() && IsRefNameChar(in[k])) ++k;
      if (k == j) {  // no name: the "$" stays
        out += '$';
        ++i;
        continue;
      }
      size_t end = k;
      if (end < in.size() && in[end] == '}') ++end;
      if (i > 0 && in[i - 1] == '\\') {  // escaped: as written, without the backslash
        out.pop_back();
        out.append(in.substr(i, end - i));
      } else {
        auto it = index_.find(std::string(in.substr(j, k - j)));
        if (it != index_.end()) out += entries_[it->second].value;
      }
      i = end;
    }
    return out;
  }

  std::string src_;
  std::vector<EnvEntry> entries_;
  std::unordered_map<std::string, size_t> index_;
};

std::string WithoutCrLf(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

// The whole content of the file at `path`; nullopt when it cannot be opened
// or read, or holds more than `limit` bytes. Reads at most one byte past
// `limit`, so a file that never ends is read only up to the limit.
std::optional<std::string> ReadFileBounded(const char* path, size_t limit) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  platform::Cleanup closer([fd] { ::close(fd); });
  std::string text;
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    if (static_cast<uintmax_t>(st.st_size) > limit) return std::nullopt;
    text.reserve(static_cast<size_t>(st.st_size));
  }
  char buf[8192];
  for (;;) {
    // One byte more than there is room for tells a file over the limit.
    const size_t room = limit - text.size();
    const ssize_t n = ::read(fd, buf, std::min(sizeof buf, room + 1));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    if (static_cast<size_t>(n) > room) return std::nullopt;
    text.append(buf, static_cast<size_t>(n));
  }
  return text;
}

}  // namespace

std::optional<std::vector<EnvEntry>> ParseEnvFile(std::string_view text) {
  return Parser(WithoutCrLf(text)).Run();
}

void ApplyEnv(const std::vector<EnvEntry>& entries) {
  std::unordered_set<std::string_view> present;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry(*e);
    present.insert(entry.substr(0, entry.find('=')));
  }
  // Collected first: setenv may move the table that `present` looks into.
  std::vector<const EnvEntry*> to_set;
  for (const EnvEntry& e : entries) {
    if (e.name.empty() || present.count(e.name) != 0) continue;
    if (e.value.find('\0') != std::string::npos) continue;
    to_set.push_back(&e);
  }
  for (const EnvEntry* e : to_set) setenv(e->name.c_str(), e->value.c_str(), 1);
}

void LoadEnvFile(const char* path) noexcept {
  // ApplyEnv sets nothing before its last loop, which cannot throw, so an
  // exception on the way leaves the environment as it was.
  try {
    std::optional<std::string> text = ReadFileBounded(path, kMaxEnvFileBytes);
    if (!text) return;
    auto entries = ParseEnvFile(*text);
    if (entries) ApplyEnv(*entries);
  } catch (...) {
  }
}

}  // namespace ambrel::config
