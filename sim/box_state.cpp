#include "sim/box_state.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace upg::sim {

bool WriteFileAtomic(const std::string& path, const Bytes& data) {
  // A device or a pipe (--flash-out /dev/null) is written as it is: a
  // rename over it would replace /dev/null with a plain file for every
  // program on the machine.
  std::error_code ec;
  const auto type = std::filesystem::status(path, ec).type();
  if (!ec && type != std::filesystem::file_type::regular && type != std::filesystem::file_type::not_found) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    f.flush();
    return static_cast<bool>(f);
  }
  std::string tmp = path + ".tmp";
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    if (!f) return false;
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    f.flush();
    if (!f) {
      std::remove(tmp.c_str());
      return false;
    }
  }
  return std::rename(tmp.c_str(), path.c_str()) == 0;
}

bool ReadWholeFile(const std::string& path, Bytes& data) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  data.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  return !f.bad();
}

namespace {

// Enough of a burst to tell what it was (a typed line, a frame's "HEAD").
constexpr size_t kShownBytes = 32;

std::string Hex(std::span<const uint8_t> bytes) {
  std::string s = std::to_string(bytes.size()) + (bytes.size() == 1 ? " byte:" : " bytes:");
  char b[4];
  for (size_t i = 0; i < bytes.size() && i < kShownBytes; ++i) {
    std::snprintf(b, sizeof b, " %02X", bytes[i]);
    s += b;
  }
  if (bytes.size() > kShownBytes) s += " ...";
  return s;
}

}  // namespace

void BoxState::WatchHostDuringBurn() {
  EventLog& log = out.log;
  auto note = [&log](std::span<const uint8_t> bytes) { log.Note("RX during burn: " + Hex(bytes)); };
  // What came after the command and has not been taken yet counts too.
  const Bytes queued = out.line.Queued();
  if (!queued.empty()) note(queued);
  out.line.onHeard = note;
}

void BoxState::BurnEnded(std::string_view how) {
  out.line.onHeard = nullptr;
  out.log.Note("burn ended: " + std::string(how));
}

void BoxState::SaveFlash() {
  if (flashOutPath.empty()) return;
  if (!WriteFileAtomic(flashOutPath, flash.Contents()))
    out.log.Note("cannot write flash to " + flashOutPath);
}

}  // namespace upg::sim
