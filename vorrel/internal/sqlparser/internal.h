// The single-line rules of the migration file format and the pieces the
// parser is made of. Internal to the parser; exposed for its tests, fuzzers
// and benchmark.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/mutex.h"
#include "platform/errors/error.h"
#include "platform/format/format.h"
#include "platform/plainlog/plainlog.h"
#include "vorrel/internal/sqlparser/parser.h"

namespace vorrel::sqlparser {

// ---- Text: white space ---------------------------------------------------

// White space of the format is Unicode's (platform::text::IsSpace); a byte
// that is not part of a valid UTF-8 character is not white space.

// The number of bytes of white space at the start of `s`.
size_t leadingSpace(std::string_view s);
// `s` without white space at its end.
std::string_view trimRight(std::string_view s);
// `s` without white space at either end.
std::string_view trim(std::string_view s);

// Whether `a` and `b` are equal under simple Unicode case folding.
bool equalFold(std::string_view a, std::string_view b);

// ---- Annotations ----------------------------------------------------------

// One canonical annotation keyword; it refers to one of supportedAnnotations.
using annotation = std::string_view;

inline constexpr annotation annotationUp = "Up";
inline constexpr annotation annotationDown = "Down";
inline constexpr annotation annotationStatementBegin = "StatementBegin";
inline constexpr annotation annotationStatementEnd = "StatementEnd";
inline constexpr annotation annotationNoTransaction = "NO TRANSACTION";
inline constexpr annotation annotationEnvsubOn = "ENVSUB ON";
inline constexpr annotation annotationEnvsubOff = "ENVSUB OFF";

inline constexpr std::array<annotation, 7> supportedAnnotations = {
    annotationUp,           annotationDown,          annotationStatementBegin,
    annotationStatementEnd, annotationNoTransaction, annotationEnvsubOn,
    annotationEnvsubOff};

extern const platform::Error errInvalidAnnotation;  // "invalid annotation"
extern const platform::Error errEmptyAnnotation;    // "empty annotation"

// A line is an annotation line when its trimmed form begins with "--" and it
// holds "+vorrel" anywhere.
bool isAnnotationLine(std::string_view line);

// The canonical keyword of an annotation line.
platform::Result<annotation> extractAnnotation(std::string_view line);

// ---- Statement ends -------------------------------------------------------

// Size of each pooled scan buffer; also the longest token a scan accepts.
inline constexpr size_t kScanBufferSize = 4194304;

// Whether `line` ends a statement: its last word ahead of the first word that
// begins with "--" ends with ";". A word that does not fit in a scan buffer
// (with the white space after it) ends the reading of words.
bool endsWithSemicolon(std::string_view line);
// The same; also gives `line` without white space at its end.
bool endsWithSemicolon(std::string_view line, std::string_view* trimmed);

// ---- Environment and substitution ----------------------------------------

struct envValue {
  std::string_view value;  // valid until the variable is next changed
  bool found = false;
};

// The process environment, read at each lookup.
struct envWrapper {
  envValue Get(const std::string& key) const;
};

// Substitutes environment variables into single lines. Keeps its scratch
// storage from one line to the next; one object per thread.
class envSubstituter {
 public:
  // Appends the substitution of `line` to `out`. On failure the error is
  // returned and `out` is left with its old content.
  platform::Error Append(std::string_view line, std::string& out);
  // Whether the substitution of `line` fails, and with which error, without
  // building its text where that is not needed to know.
  platform::Error Check(std::string_view line);

 private:
  // One pass over the line; with `out` null only the syntax is checked.
  platform::Error run(std::string_view line, std::string* out);

  struct frame {
    char op;  // '-' unset default, ':' empty default, '?' required
    std::string_view name;
    bool skipWord;        // the WORD's text is not needed
    size_t captureStart;  // where the required form's WORD text starts in out
  };
  std::vector<frame> frames_;
  std::string key_;
  std::string scratch_;  // the text of a checked line, when it must be built
  envWrapper env_;
};

// The substitution of one line.
platform::Result<std::string> envsubst(std::string_view line);

// ---- Parser pieces --------------------------------------------------------

using parserState = int32_t;
inline constexpr parserState stateStart = 0;
inline constexpr parserState stateUp = 1;
inline constexpr parserState stateUpStatementBegin = 2;
inline constexpr parserState stateUpStatementEnd = 3;
inline constexpr parserState stateDown = 4;
inline constexpr parserState stateDownStatementBegin = 5;
inline constexpr parserState stateDownStatementEnd = 6;

platform::Error missingSemicolonError(parserState state, Direction direction, std::string_view s);

struct stateMachine {
  parserState state = stateStart;
  bool verbose = false;

  parserState get() const { return state; }

  void set(parserState next) {
    print("set %d => %d", state, next);
    state = next;
  }

  // A grey debug line on the plain logger while verbose.
  template <typename... Args>
  void print(const char* msg, const Args&... args) const {
    if (!verbose) return;
    std::string format = "\x1b[90mStateMachine: ";
    format += msg;
    format += "\x1b[00m";
    platform::plainlog::Printf(format, args...);
  }
};

// A pool of kScanBufferSize-byte buffers, safe for concurrent use. Idle
// buffers wait in one list that every taker on every thread reaches, so a
// buffer is made only when none is idle. Every buffer given back is kept: the
// pool never holds more buffers than were taken at one time. A parse takes
// one buffer, so the lock is taken twice per file.
class BufferPool {
 public:
  using Buffer = std::unique_ptr<char[]>;
  BufferPool() = default;
  BufferPool(const BufferPool&) = delete;
  BufferPool& operator=(const BufferPool&) = delete;
  // An idle buffer, or a new one when none is idle.
  Buffer Get();
  // Gives `b` back for a later Get; a null `b` is ignored.
  void Put(Buffer b);
  // How many buffers the pool has made.
  uint64_t Made() const { return made_.load(std::memory_order_relaxed); }

 private:
  platform::Mutex mu_;
  std::vector<Buffer> idle_ GUARDED_BY(mu_);
  std::atomic<uint64_t> made_{0};
};

BufferPool& bufferPool();

// A buffer taken from bufferPool for the length of a scope.
class PooledBuffer {
 public:
  PooledBuffer() : buf_(bufferPool().Get()) {}
  ~PooledBuffer() { bufferPool().Put(std::move(buf_)); }
  PooledBuffer(const PooledBuffer&) = delete;
  PooledBuffer& operator=(const PooledBuffer&) = delete;
  char* data() { return buf_.get(); }
  static constexpr size_t size() { return kScanBufferSize; }

 private:
  BufferPool::Buffer buf_;
};

// The error of a line that does not fit in the scan buffer with its line end.
extern const platform::Error errLineTooLong;

// Splits a byte stream into lines inside one caller-supplied buffer, which
// never grows: a line and its line end must fit in it.
class lineReader {
 public:
  lineReader(platform::fs::Reader& r, char* buf, size_t size) : r_(r), buf_(buf), size_(size) {}
  // The next line without its line end ("\n", or "\r\n"). False at the end of
  // the input or after a failure (see err).
  bool Next(std::string_view& line);
  // The read error or errLineTooLong; empty at a clean end.
  const platform::Error& err() const { return err_; }

 private:
  platform::fs::Reader& r_;
  char* buf_;
  size_t size_;
  size_t start_ = 0;    // first byte of the next line
  size_t scanned_ = 0;  // bytes from start_ known to hold no line feed
  size_t end_ = 0;      // end of the data read
  bool eof_ = false;
  platform::Error err_;
};

}  // namespace vorrel::sqlparser
