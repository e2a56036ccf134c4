#include "link/library.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace upg {
namespace {

std::atomic<LogCallback> g_logCallback{nullptr};
std::atomic<uint32_t> g_protocolVersion{0};
// The protocol-2 routines assume 2.0 until a sync says otherwise.
std::atomic<uint32_t> g_protocolVersionP2{0x20};

}  // namespace

const char* GetLibraryVersion() { return "3.0.0e"; }

void SetLogCallback(LogCallback cb) { g_logCallback.store(cb); }

void LibLog(uint32_t level, const char* fmt, ...) {
  LogCallback cb = g_logCallback.load();
  if (cb == nullptr) return;
  // The callback is printf-like itself, so we cannot forward a va_list;
  // format here and hand over the finished text through "%s".
  char text[1024];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(text, sizeof text, fmt, args);
  va_end(args);
  cb(level, "%s", text);
}

void SetProtocolVersion(uint32_t version) {
  g_protocolVersion.store(version);
  g_protocolVersionP2.store(version);
}

uint32_t CurrentProtocolVersion() { return g_protocolVersion.load(); }
uint32_t ProtocolVersionP2() { return g_protocolVersionP2.load(); }

}  // namespace upg
