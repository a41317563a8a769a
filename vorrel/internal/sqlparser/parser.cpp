// The migration file parser: sections, blocks, the direction filter and the
// end-of-input checks, over a line reader that works in one pooled buffer.
#include "vorrel/internal/sqlparser/parser.h"

#include <algorithm>
#include <cstring>

#include "platform/errors/errors.h"
#include "platform/format/errorf.h"
#include "platform/plainlog/plainlog.h"
#include "vorrel/internal/sqlparser/internal.h"

namespace vorrel::sqlparser {

const platform::Error errLineTooLong =
    platform::New("line too long: a line and its line end must fit in 4194304 bytes");

bool lineReader::Next(std::string_view& line) {
  while (true) {
    if (start_ < end_) {
      const size_t from = scanned_ > start_ ? scanned_ : start_;
      const void* nl = memchr(buf_ + from, '\n', end_ - from);
      size_t len;
      if (nl != nullptr) {
        len = static_cast<const char*>(nl) - (buf_ + start_);
      } else if (eof_) {
        len = end_ - start_;
      } else {
        scanned_ = end_;
        len = std::string_view::npos;
      }
      if (len != std::string_view::npos) {
        const size_t lineStart = start_;
        start_ += nl != nullptr ? len + 1 : len;
        if (len > 0 && buf_[lineStart + len - 1] == '\r') len--;
        line = std::string_view(buf_ + lineStart, len);
        return true;
      }
    } else if (eof_) {
      return false;
    }
    // The line goes on past the data read: move it to the front and read more.
    if (start_ > 0) {
      memmove(buf_, buf_ + start_, end_ - start_);
      end_ -= start_;
      scanned_ -= scanned_ > start_ ? start_ : scanned_;
      start_ = 0;
    }
    if (end_ == size_) {
      err_ = errLineTooLong;
      eof_ = true;
      start_ = end_ = 0;
      return false;
    }
    auto got = r_.Read(buf_ + end_, size_ - end_);
    if (!got.ok()) {
      // What was read still counts as the last line; the error comes after it.
      err_ = got.error();
      eof_ = true;
    } else if (got.value() == 0) {
      eof_ = true;
    } else {
      end_ += got.value();
    }
  }
}

platform::Error missingSemicolonError(parserState state, Direction direction, std::string_view s) {
  return platform::Errorf(
      "failed to parse migration: state %d, direction: %v: unexpected unfinished SQL query: %q: "
      "missing semicolon?",
      state, direction, s);
}

namespace {

// Statements at least this long move their storage into the result instead
// of being copied out of the statement buffer.
constexpr size_t kMoveStatementSize = 1 << 20;

// The finished statements. They are kept in chunks while the parse runs, so
// a file of many statements never moves its statements into an array twice
// the size, and go into one vector of the exact size at the end.
class statementList {
 public:
  void add(std::string_view s) { chunk().emplace_back(s); }
  void add(std::string&& s) { chunk().push_back(std::move(s)); }

  std::vector<std::string> take() {
    if (chunks_.empty()) return {};
    if (chunks_.size() == 1) return std::move(chunks_.front());
    std::vector<std::string> out;
    out.reserve(count_);
    for (std::vector<std::string>& c : chunks_) {
      for (std::string& s : c) out.push_back(std::move(s));
      std::vector<std::string>().swap(c);
    }
    return out;
  }

 private:
  static constexpr size_t kFirstChunk = 16;
  static constexpr size_t kLargestChunk = 4096;

  std::vector<std::string>& chunk() {
    count_++;
    if (chunks_.empty() || chunks_.back().size() == chunks_.back().capacity()) {
      const size_t cap =
          chunks_.empty() ? kFirstChunk : std::min(2 * chunks_.back().capacity(), kLargestChunk);
      chunks_.emplace_back().reserve(cap);
    }
    return chunks_.back();
  }

  std::vector<std::vector<std::string>> chunks_;
  size_t count_ = 0;
};

// Moves the trimmed content of `buf` into `stmts` and empties `buf`.
void storeStatement(std::string& buf, statementList& stmts) {
  const std::string_view t = trim(buf);
  if (buf.size() < kMoveStatementSize) {
    stmts.add(t);
    buf.clear();
    return;
  }
  const size_t lead = static_cast<size_t>(t.data() - buf.data());
  const size_t len = t.size();
  if (lead > 0) buf.erase(0, lead);
  buf.resize(len);
  stmts.add(std::move(buf));
  buf = std::string();
}

bool inUpSection(parserState s) { return s >= stateUp && s <= stateUpStatementEnd; }

}  // namespace

platform::Result<ParsedMigration> ParseSQLMigration(platform::fs::Reader& r, Direction direction,
                                                    bool debug) {
  using platform::Errorf;
  PooledBuffer scan;
  lineReader lines(r, scan.data(), scan.size());
  stateMachine sm{stateStart, debug};
  bool useTx = true;
  bool useEnvsub = false;
  std::string buf;
  statementList stmts;
  envSubstituter substituter;

  std::string_view line;
  while (lines.Next(line)) {
    if (debug) platform::plainlog::Print(line);

    // Most lines begin with a printable ASCII character: no white space.
    const auto first = static_cast<unsigned char>(line.empty() ? 0 : line[0]);
    const size_t lead = first > ' ' && first < 0x80 ? 0 : leadingSpace(line);
    const std::string_view rest = line.substr(lead);
    if (sm.get() == stateStart && rest.empty()) continue;
    const bool comment = rest.size() >= 2 && rest[0] == '-' && rest[1] == '-';

    if (comment && memmem(line.data(), line.size(), "+vorrel", 7) != nullptr) {
      auto extracted = extractAnnotation(line);
      if (!extracted.ok()) {
        return Errorf("failed to parse annotation line %q: %w", line, extracted.error());
      }
      const annotation a = extracted.value();
      const parserState state = sm.get();
      if (a == annotationUp) {
        if (state != stateStart) {
          return Errorf("duplicate '-- +vorrel Up' annotations; stateMachine=%d, see %s", state,
                        formatDocLink);
        }
        sm.set(stateUp);
        continue;
      }
      if (a == annotationDown) {
        if (state != stateUp && state != stateUpStatementEnd) {
          return Errorf("must start with '-- +vorrel Up' annotation, stateMachine=%d, see %s",
                        state, formatDocLink);
        }
        if (const std::string_view pending = trim(buf); !pending.empty()) {
          return missingSemicolonError(state, direction, pending);
        }
        sm.set(stateDown);
        continue;
      }
      if (a == annotationStatementBegin) {
        if (state == stateUp || state == stateUpStatementEnd) {
          sm.set(stateUpStatementBegin);
        } else if (state == stateDown || state == stateDownStatementEnd) {
          sm.set(stateDownStatementBegin);
        } else {
          return Errorf(
              "'-- +vorrel StatementBegin' must be defined after '-- +vorrel Up' or '-- +vorrel "
              "Down' annotation, stateMachine=%d, see %s",
              state, formatDocLink);
        }
        continue;
      }
      if (a == annotationStatementEnd) {
        if (state == stateUpStatementBegin) {
          sm.set(stateUpStatementEnd);
        } else if (state == stateDownStatementBegin) {
          sm.set(stateDownStatementEnd);
        } else {
          return Errorf(
              "'-- +vorrel StatementEnd' must be defined after '-- +vorrel StatementBegin', see %s",
              formatDocLink);
        }
        // On to buffering, past the comment test.
      } else {
        if (a == annotationNoTransaction) {
          useTx = false;
        } else if (a == annotationEnvsubOn) {
          useEnvsub = true;
        } else if (a == annotationEnvsubOff) {
          useEnvsub = false;
        }
        continue;
      }
    } else if (buf.empty() && (comment || line.empty())) {
      sm.print("ignore comment");
      continue;
    }

    const parserState state = sm.get();
    if (state != stateStart &&
        (inUpSection(state) ? direction == Direction::Down : direction == Direction::Up)) {
      // A line of the section this parse drops: only a failing substitution
      // counts, so its text is not built unless that takes it.
      if (useEnvsub && state != stateUpStatementEnd && state != stateDownStatementEnd) {
        if (platform::Error err = substituter.Check(line)) {
          return Errorf("variable substitution failed: %w:\n%s", err, line);
        }
      }
      buf.clear();
      sm.print(direction == Direction::Down ? "ignore down" : "ignore up");
      continue;
    }
    if (buf.empty() && !useEnvsub &&
        (direction == Direction::Up ? state == stateUp : state == stateDown)) {
      // The first line of a statement in the collected section: a statement
      // of one line goes straight from the scan buffer into the result, as
      // buf would give it (its line feed is trimmed away with the rest).
      std::string_view trimmed;
      if (endsWithSemicolon(rest, &trimmed)) {
        stmts.add(trimmed);
        sm.print(state == stateUp ? "store simple Up query" : "store simple Down query");
        continue;
      }
    }
    // The line as substituted, once it is in buf.
    std::string_view text = line;
    if (state != stateUpStatementEnd && state != stateDownStatementEnd) {
      const size_t at = buf.size();
      if (useEnvsub) {
        if (platform::Error err = substituter.Append(line, buf)) {
          return Errorf("variable substitution failed: %w:\n%s", err, line);
        }
      } else {
        buf.append(line);
      }
      buf.push_back('\n');
      text = std::string_view(buf.data() + at, buf.size() - at - 1);
    }

    if (state == stateStart) {
      return Errorf("failed to parse migration: unexpected state %d on line %q, see %s", state,
                    text, formatDocLink);
    }
    switch (state) {
      case stateUp:
      case stateDown:
        if (endsWithSemicolon(text)) {
          storeStatement(buf, stmts);
          sm.print(state == stateUp ? "store simple Up query" : "store simple Down query");
        }
        break;
      case stateUpStatementEnd:
      case stateDownStatementEnd:
        storeStatement(buf, stmts);
        sm.print(state == stateUpStatementEnd ? "store Up statement" : "store Down statement");
        sm.set(state == stateUpStatementEnd ? stateUp : stateDown);
        break;
      default:  // inside a block
        break;
    }
  }

  if (lines.err()) return Errorf("failed to scan migration: %w", lines.err());
  const parserState state = sm.get();
  if (state == stateStart) {
    return Errorf("failed to parse migration: must start with '-- +vorrel Up' annotation, see %s",
                  formatDocLink);
  }
  if (state == stateUpStatementBegin || state == stateDownStatementBegin) {
    return platform::New("failed to parse migration: missing '-- +vorrel StatementEnd' annotation");
  }
  if (const std::string_view pending = trim(buf); !pending.empty()) {
    return missingSemicolonError(state, direction, pending);
  }
  return ParsedMigration{stmts.take(), useTx};
}

}  // namespace vorrel::sqlparser
