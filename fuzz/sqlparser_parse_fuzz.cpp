// Feeds arbitrary bytes to the migration file parser, in both directions and
// in uneven reads, and checks what every success must hold.
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <string_view>

#include "vorrel/internal/sqlparser/parser.h"

namespace {

class BytesReader : public platform::fs::Reader {
 public:
  BytesReader(const uint8_t* data, size_t size, size_t chunk)
      : data_(data), size_(size), chunk_(chunk) {}
  platform::Result<size_t> Read(char* buf, size_t n) override {
    size_t k = size_ - pos_ < n ? size_ - pos_ : n;
    if (chunk_ > 0 && k > chunk_) k = chunk_;
    memcpy(buf, data_ + pos_, k);
    pos_ += k;
    return k;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t chunk_;
  size_t pos_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("HOST", "db", 1);
  setenv("EMPTY", "", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using vorrel::sqlparser::Direction;
  for (const Direction d : {Direction::Up, Direction::Down}) {
    BytesReader whole(data, size, 0);
    auto a = vorrel::sqlparser::ParseSQLMigration(whole, d, false);
    BytesReader pieces(data, size, 3);
    auto b = vorrel::sqlparser::ParseSQLMigration(pieces, d, false);
    // How the bytes arrive changes nothing.
    if (a.ok() != b.ok()) abort();
    if (!a.ok()) {
      if (a.error().Message() != b.error().Message() || a.error().Message().empty()) abort();
      continue;
    }
    if (a.value().stmts != b.value().stmts || a.value().useTx != b.value().useTx) abort();
    for (const auto& s : a.value().stmts) {
      // Statements come out trimmed: no line feed or blank at either end.
      if (!s.empty() &&
          (s.front() == '\n' || s.back() == '\n' || s.front() == ' ' || s.back() == ' ')) {
        abort();
      }
    }
  }
  return 0;
}
