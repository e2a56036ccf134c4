#include "ops/transfer_util.h"

namespace upg {

std::string FormatCommand(const char* fmt, ...) {
  char text[kCommandRoom] = {};
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(text, sizeof text, fmt, args);
  va_end(args);
  return text;
}

}  // namespace upg
