/*
 * Normalises slash-separated paths as plain text. Clean scans its input once from left to right
 * and treats the output string as a stack: names are pushed, and ".." pops the last one if there
 * is one to pop. Join only concatenates and leaves the rest to Clean, while Base works alone and
 * copies nothing.
 */
#include "platform/fs/path.h"

namespace platform::fs {

std::string Clean(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path[0] == '/';
  std::string out;
  out.reserve(path.size());
  if (rooted) out.push_back('/');
  // `floor` is where ".." may no longer remove anything: after the root, or
  // after the leading ".." elements of a relative path.
  size_t floor = out.size();
  size_t i = 0;
  const size_t n = path.size();
  while (i < n) {
    if (path[i] == '/') {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < n && path[j] != '/') ++j;
    std::string_view elem = path.substr(i, j - i);
    i = j;
    if (elem == ".") continue;
    if (elem == "..") {
      if (out.size() > floor) {
        // Drop the last element and its separator.
        size_t k = out.size();
        while (k > floor && out[k - 1] != '/') --k;
        // With "a/b" the scan stops at k = 2 and this step cuts to "a"; with "/a" it stops at the
        // floor, 1, so the root slash stays.
        if (k > floor) --k;  // the separator before it
        out.resize(k);
      } else if (!rooted) {
        if (!out.empty()) out.push_back('/');
        out.append("..");
        floor = out.size();
      }
      continue;
    }
    if (out.size() > (rooted ? 1u : 0u)) out.push_back('/');
    out.append(elem);
  }
  if (out.empty()) return ".";
  return out;
}

std::string_view Base(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path.empty()) return ".";
  if (path == "/") return path;
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string Join(std::string_view a, std::string_view b) {
  // Clean would turn an empty text into ".", so this case must return first.
  if (a.empty() && b.empty()) return "";
  if (a.empty()) return Clean(b);
  if (b.empty()) return Clean(a);
  std::string both;
  both.reserve(a.size() + 1 + b.size());
  both.append(a).push_back('/');
  both.append(b);
  return Clean(both);
}

}  // namespace platform::fs
