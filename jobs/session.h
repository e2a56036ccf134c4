#pragma once
// The session shared by the front end and the one worker job.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "config/settings.h"
#include "image/chunk_table.h"
#include "image/file_entry.h"

namespace upg {

// 17 entries: entry 2 + i belongs to chunk i, and a box may report 15 chunks.
constexpr int kFileEntryCount = 17;

enum JobState : int { kJobIdle = 0, kJobConnecting = 1, kJobOperating = 2, kJobBurning = 3 };

class UpgradeContext {
 public:
  virtual ~UpgradeContext() = default;
  static UpgradeContext* Instance();
  static void Destroy();  // the close step; a later Instance() makes a fresh one

  int ResetEntries();

  // Settings (the file itself is config/'s business).
  int LoadSettings();
  int SaveSettings();
  int ParseChunkMask(const std::string& text);
  int StartSession();

  uint32_t operateMode = 0;  // 0 Upgrade, 1 Data dump
  int32_t toolMode = 0;
  uint32_t hiddenChunkCount = 0;
  uint32_t hiddenChunkIds[kMaxHiddenChunkIds] = {};
  uint32_t protocolVersion = 0;
  std::array<FileEntry, kFileEntryCount> fileEntries{};
  std::atomic<int> jobState{kJobIdle};
  uint32_t warningLevel = 0;
  int32_t transferFormat2 = 1;
  uint8_t bootVersion[16] = {};

 private:
  static std::unique_ptr<UpgradeContext> instance_;
};

// Session globals.
extern int portNumber;      // 1 = COM1
extern int baudRate;
extern int parityCode;      // Windows parity code
extern std::atomic<int> cancelRequested;
extern uint32_t burnTotal;
extern std::string settingsPath;  // where LoadSettings/SaveSettings go; set before StartSession
// The device the wizard's last Connect used when it was picked by its path,
// empty when a COM number was; "Device" in the settings. Only the wizard
// writes it; the CLI keeps to Port or its own --device.
extern std::string connectDevice;

// Parity code of each row of the parity list "None", "Even", "Odd", "Mark", "Space".
constexpr int kParityByIndex[5] = {0, 2, 1, 3, 4};

}  // namespace upg
