#include "jobs/box_search.h"

#include <algorithm>
#include <mutex>

#include "jobs/job_events.h"
#include "jobs/jobs.h"
#include "jobs/session.h"
#include "link/platform.h"
#include "link/port_ops.h"
#include "ops/line_sync.h"

namespace upg {
namespace {

// A box waiting in its boot code answers the first sync attempt; a few more
// cover one whose command line still holds a partial line or a byte of
// noise (each failed attempt ends that line). Each attempt on a silent
// device costs its 100 ms pause and one echo wait, so eight stay near 1.5 s
// at 115200 and under 3 s at 110 bit/s, where the full 200 of a connect
// would take half a minute per device.
constexpr int kProbeAttempts = 8;

std::mutex g_lastMutex;
BoxSearchResult g_last;

bool IsUsbSerial(const SerialDeviceInfo& d) {
  return !d.vendorId.empty() || d.path.find("ttyUSB") != std::string::npos ||
         d.path.find("ttyACM") != std::string::npos;
}

std::string OutcomeOfFailedOpen(const OpenFailureInfo& failure) {
  const std::string words = OpenFailureWords(failure.reason);
  return words.empty() ? "cannot be opened" : words;
}

}  // namespace

std::vector<std::string> BoxSearchCandidates(const std::vector<SerialDeviceInfo>& listed,
                                             const std::map<int, std::string>& portMap) {
  std::vector<std::string> candidates;
  auto add = [&candidates](const std::string& device) {
    if (!device.empty() && std::find(candidates.begin(), candidates.end(), device) == candidates.end())
      candidates.push_back(device);
  };
  for (const SerialDeviceInfo& d : listed) {
    if (IsUsbSerial(d)) add(d.path);
  }
  for (const auto& [number, device] : portMap) add(device);
  return candidates;
}

BoxSearchResult SearchForBox(const std::vector<std::string>& candidates, int baud, int parity) {
  BoxSearchResult result;
  if (candidates.empty()) {
    PostLog("No USB serial device and no [Ports] device to try.\r\n");
    return result;
  }
  const int total = static_cast<int>(candidates.size());
  for (int i = 0; i < total; ++i) {
    if (ReadCancel() == 1) {
      result.result = rc::kUserCancelled;
      break;
    }
    const std::string& device = candidates[i];
    PostStep("Look for the box on " + device + " (" + std::to_string(i + 1) + " of " + std::to_string(total) +
             ")..");
    ReportProgress(i * 100 / total);
    // A device another program holds is refused by the open itself (its
    // exclusive lock), so it is never written to.
    if (PortOpenDevice(device, baud, parity, 1) != rc::kSuccess) {
      const OpenFailureInfo failure = LastOpenFailure();
      if (failure.reason == OpenFailure::PermissionDenied) {
        if (const std::string hint = DeviceAccessHint(device); !hint.empty()) PostLog(hint + "\r\n");
      }
      result.tried.push_back({device, OutcomeOfFailedOpen(failure)});
      continue;
    }
    uint32_t version = 0;
    const ResultCode r = SyncLine(&version, nullptr, &ReadCancel, kProbeAttempts);
    PortClose();
    if (r == rc::kSuccess) {
      result.tried.push_back({device, "answered"});
      result.result = rc::kSuccess;
      result.device = device;
      ReportProgress(100);
      break;
    }
    if (r == rc::kUserCancelled) {
      result.result = r;
      break;
    }
    result.tried.push_back({device, "no answer"});
  }
  PortClose();
  return result;
}

int StartBoxSearchJob(std::vector<std::string> candidates, int baud, int parity) {
  return StartJobWith(kJobConnecting, [candidates = std::move(candidates), baud, parity] {
    const BoxSearchResult r = SearchForBox(candidates, baud, parity);
    {
      std::lock_guard<std::mutex> lock(g_lastMutex);
      g_last = r;
    }
    UpgradeContext::Instance()->jobState.store(kJobIdle);
    JobEvent done{JobEventKind::SearchDone, r.device};
    done.value = r.result == rc::kSuccess ? 1 : 0;
    done.result = r.result;
    done.cancelled = r.result == rc::kUserCancelled;
    PostEvent(done);
  });
}

BoxSearchResult LastBoxSearch() {
  std::lock_guard<std::mutex> lock(g_lastMutex);
  return g_last;
}

std::string TriedText(const std::vector<DeviceProbe>& tried) {
  std::string text;
  for (const DeviceProbe& p : tried) {
    if (!text.empty()) text += ", ";
    text += p.device + " (" + p.outcome + ")";
  }
  return text.empty() ? "no device" : text;
}

}  // namespace upg
