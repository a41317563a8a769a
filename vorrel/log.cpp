/*
 * Formats each message in full first, so the plain logger receives finished text rather than a
 * format and its arguments.
 */
#include "vorrel/log.h"

#include "platform/plainlog/plainlog.h"

namespace vorrel {

void stdLogger::Fatalf(std::string_view format, std::span<const platform::fmt::Arg> args) {
  platform::plainlog::Fatal(platform::fmt::Format(format, args));
}

void stdLogger::Printf(std::string_view format, std::span<const platform::fmt::Arg> args) {
  platform::plainlog::Print(platform::fmt::Format(format, args));
}

}  // namespace vorrel
