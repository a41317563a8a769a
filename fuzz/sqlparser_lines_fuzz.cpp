// Feeds arbitrary lines to the single-line rules of the migration file format
// (annotations and statement ends) and checks their invariants.
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "vorrel/internal/sqlparser/internal.h"

namespace sp = vorrel::sqlparser;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);

  if (sp::isAnnotationLine(line)) {
    auto a = sp::extractAnnotation(line);
    if (a.ok()) {
      // The keyword is one of the canonical ones.
      const auto& all = sp::supportedAnnotations;
      const bool known = std::find(all.begin(), all.end(), a.value()) != all.end();
      if (!known) abort();
    } else if (a.error().Message().empty()) {
      abort();
    }
  }

  // Inputs stay far below the scan buffer, so the long-word cut never applies:
  // white space around the line and a trailing comment change nothing.
  if (size > 4096) return 0;
  const bool ends = sp::endsWithSemicolon(line);
  std::string padded = " \t";
  padded.append(line);
  padded.append(" \xC2\xA0");
  if (sp::endsWithSemicolon(padded) != ends) abort();
  std::string commented(line);
  commented.append(" -- x;");
  if (sp::endsWithSemicolon(commented) != ends) abort();
  // A ";" word added at the end closes the line unless a "--" word hides it.
  std::string closed(line);
  closed.append(" ;");
  if ((ends || line.find("--") == std::string_view::npos) && !sp::endsWithSemicolon(closed))
    abort();
  if (!sp::trim(line).empty() && sp::endsWithSemicolon(sp::trim(line)) != ends) abort();
  return 0;
}
