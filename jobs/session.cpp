// The process-wide session: the context object, the serial globals and the
// settings round trip. The settings file format belongs to config/; this file
// only moves values between it and the session.
#include "jobs/session.h"

#include <algorithm>
#include <new>

#include "config/settings.h"
#include "image/chunk_table.h"
#include "jobs/job_events.h"
#include "link/library.h"
#include "link/port_ops.h"

namespace upg {

int portNumber = 1;
int baudRate = 115200;
int parityCode = 2;
std::atomic<int> cancelRequested{0};
uint32_t burnTotal = 0;
std::string settingsPath;
std::string connectDevice;

std::unique_ptr<UpgradeContext> UpgradeContext::instance_;

UpgradeContext* UpgradeContext::Instance() {
  if (!instance_) {
    // A failed allocation leaves no instance, so the next call tries again.
    instance_.reset(new (std::nothrow) UpgradeContext());
  }
  return instance_.get();
}

void UpgradeContext::Destroy() { instance_.reset(); }

int UpgradeContext::ResetEntries() {
  // Entry 2 + i belongs to chunk i; the table never holds more than
  // kMaxChunks, but a corrupted count must not run the loop past the array.
  const uint32_t chunks = TableChunkCount();
  const uint32_t last = std::min<uint32_t>(chunks + 1, kFileEntryCount - 1);
  for (uint32_t k = 0; k <= last; ++k) fileEntries[k] = FileEntry{};
  return 1;
}

namespace {

std::string EffectiveSettingsPath() {
  return settingsPath.empty() ? DefaultSettingsPath() : settingsPath;
}

}  // namespace

int UpgradeContext::LoadSettings() {
  // What is in memory now is the default for every key the file lacks.
  SettingsValues defaults;
  defaults.port = portNumber;
  defaults.baud = baudRate;
  defaults.parity = parityCode;
  defaults.warningLevel = warningLevel;
  defaults.transferFormat2 = transferFormat2;
  defaults.device = connectDevice;
  std::copy(std::begin(hiddenChunkIds), std::end(hiddenChunkIds), std::begin(defaults.hiddenChunkIds));
  defaults.hiddenChunkCount = hiddenChunkCount;

  const SettingsValues v = ReadSettings(EffectiveSettingsPath(), defaults);
  portNumber = v.port;
  baudRate = v.baud;
  parityCode = v.parity;
  warningLevel = v.warningLevel;
  transferFormat2 = v.transferFormat2;
  hiddenChunkCount = std::min<uint32_t>(v.hiddenChunkCount, kMaxHiddenChunkIds);
  std::copy(std::begin(v.hiddenChunkIds), std::end(v.hiddenChunkIds), std::begin(hiddenChunkIds));
  connectDevice = v.device;
  SetPortDeviceMap(v.portDevices);
  return 1;
}

int UpgradeContext::SaveSettings() {
  // A failed write changes nothing in memory and is not reported: the user
  // cannot do anything about it while the tool is closing.
  (void)WriteSerialSettings(EffectiveSettingsPath(), portNumber, baudRate, parityCode, connectDevice);
  return 1;
}

int UpgradeContext::ParseChunkMask(const std::string& text) {
  ::upg::ParseChunkMask(text, hiddenChunkIds, &hiddenChunkCount);
  return 1;
}

int UpgradeContext::StartSession() {
  LoadSettings();
  SetLogCallback(&JobLog);
  return 1;
}

}  // namespace upg
