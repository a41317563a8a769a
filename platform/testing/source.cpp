#include "platform/testing/source.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace platform::testkit {

std::string SourcePath(std::string_view relative) {
  return std::string(AMBREL_SOURCE_DIR) + "/" + std::string(relative);
}

std::string ReadSourceFile(std::string_view relative) {
  const std::string path = SourcePath(relative);
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw std::runtime_error("cannot read " + path);
  return bytes;
}

}  // namespace platform::testkit
