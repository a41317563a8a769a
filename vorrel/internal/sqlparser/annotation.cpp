// Annotation lines: "-- +vorrel <keyword>".
#include <cstring>

#include "platform/errors/errors.h"
#include "platform/format/errorf.h"
#include "vorrel/internal/sqlparser/internal.h"

namespace vorrel::sqlparser {

// Wrapped with %w below, so callers test for it with platform::Is; errEmptyAnnotation is returned
// as it stands.
const platform::Error errInvalidAnnotation = platform::New("invalid annotation");
const platform::Error errEmptyAnnotation = platform::New("empty annotation");

namespace {

constexpr std::string_view kMarker = "+vorrel";

bool contains(std::string_view s, std::string_view what) {
  return memmem(s.data(), s.size(), what.data(), what.size()) != nullptr;
}

}  // namespace

// The marker is case-sensitive and may stand anywhere in the comment, so "-- see +vorrel docs"
// counts and then fails in extractAnnotation.
bool isAnnotationLine(std::string_view line) {
  const std::string_view rest = line.substr(leadingSpace(line));
  return rest.starts_with("--") && contains(line, kMarker);
}

platform::Result<annotation> extractAnnotation(std::string_view line) {
  if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) {
    return platform::Errorf("%q contains leading whitespace: %w", line, errInvalidAnnotation);
  }

  // Every "--", left to right without overlap, then the first marker.
  std::string cmd;
  cmd.reserve(line.size());
  for (size_t i = 0; i < line.size();) {
    // Pairs are taken from the left, so "--- +vorrel Up" leaves one hyphen and is refused as "-
    // Up".
    if (line[i] == '-' && i + 1 < line.size() && line[i + 1] == '-') {
      i += 2;
    } else {
      cmd += line[i++];
    }
  }
  // Only the first marker goes; one that remains means the line had several.
  if (const size_t at = cmd.find(kMarker); at != std::string::npos) cmd.erase(at, kMarker.size());
  if (contains(cmd, kMarker)) {
    return platform::Errorf("%q contains multiple '+vorrel' annotations: %w", cmd,
                            errInvalidAnnotation);
  }

  const std::string_view trimmed = trim(cmd);
  if (trimmed.empty()) return errEmptyAnnotation;
  for (const annotation a : supportedAnnotations) {
    // Returns the supported spelling, not the line's, so callers can compare keywords exactly.
    if (equalFold(trimmed, a)) return a;
  }
  return platform::Errorf("%q not supported: %w", trimmed, errInvalidAnnotation);
}

}  // namespace vorrel::sqlparser
