// box-sim: a simulated set-top box on a pseudo-terminal, for tests, the demo
// and benchmarks. It plays the box's side of every exchange with its own
// code; only the CRC function is shared with the tool.
#include <signal.h>
#include <sys/prctl.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "sim/box_state.h"
#include "sim/fixtures.h"
#include "sim/flash_layout.h"
#include "sim/options.h"
#include "sim/p2_front.h"
#include "sim/p3_front.h"

using namespace upg::sim;

namespace {

void OnSignal(int) { Line::RequestStop(); }

void InstallSignals() {
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
  // Held blocked except inside the line's waits (ppoll unblocks them), so a
  // signal can never slip in between a check and a long wait.
  sigset_t block;
  sigemptyset(&block);
  sigaddset(&block, SIGINT);
  sigaddset(&block, SIGTERM);
  sigprocmask(SIG_BLOCK, &block, nullptr);
}

int RunBox(const BoxOptions& opt) {
  EventLog log;
  if (!opt.logPath.empty() && !log.Open(opt.logPath)) {
    std::cerr << "box-sim: cannot open log " << opt.logPath << "\n";
    return 2;
  }
  Bytes contents;
  std::optional<FlashModel> flash;
  if (!opt.flashIn.empty()) {
    std::string error;
    if (!ReadWholeFile(opt.flashIn, contents) || !(flash = FlashModel::FromFile(contents, error))) {
      std::cerr << "box-sim: cannot use flash file " << opt.flashIn << (error.empty() ? "" : ": " + error) << "\n";
      return 2;
    }
  } else {
    FlashPlan plan = DefaultPlan(opt.bootVersion);
    flash.emplace(plan.sizeCode, 1, BuildFlash(plan));
  }

  // Timer slack would add tens of microseconds to every paced byte.
  prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
  InstallSignals();

  Line line(opt.line);
  line.onNote = [&log](const std::string& s) { log.Note(s); };
  std::string device;
  try {
    device = line.Open();
  } catch (const std::exception& e) {
    std::cerr << "box-sim: " << e.what() << "\n";
    return 1;
  }
  Faults faults(opt.faults, opt.faultRate, opt.seed, opt.faultRateAll, log);
  line.loseIncoming = [&faults](uint8_t b) { return faults.OnHostByte(b); };
  Outbox out(line, faults, log);
  BoxState box{out, *flash, opt.flashOut, {}};
  box.SaveFlash();
  // Every box of a production line comes with the same flash.
  const FlashModel firstFlash = *flash;
  uint32_t boxNumber = 1;
  if (opt.nextBoxAfterMs > 0) box.onReboot = [] { throw BoxReplaced(); };
  std::cout << device << std::endl;
  log.Note("box-sim protocol " + std::to_string(opt.protocol) + " on " + device);

  P3Front p3(box, 0x30);
  P2Front p2(box, opt.p2Version);
  int status = 0;
  try {
    while (true) {
      try {
        if (opt.protocol == 3)
          p3.Run();
        else
          p2.Run();
      } catch (const BoxReplaced&) {
        // Taken off the line: nothing answers, whatever the host sends.
        const bool another = opt.boxes == 0 || boxNumber < opt.boxes;
        log.Note("box " + std::to_string(boxNumber) + " taken off the line");
        do {
          const TimePoint until = Clock::now() + std::chrono::milliseconds(opt.nextBoxAfterMs);
          while (Clock::now() < until) {
            try {
              line.Sleep(std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()));
              line.DiscardInput();
            } catch (const HostClosed&) {
              line.WaitForHost();
            }
          }
        } while (!another);
        *flash = firstFlash;
        p3.HostGone();
        p2.HostGone();
        ++boxNumber;
        log.Note("fresh box " + std::to_string(boxNumber) + " on the line");
      } catch (const HostClosed&) {
        log.Note("host closed the line");
        if (opt.once) break;
        p3.HostGone();
        p2.HostGone();
        line.WaitForHost();
        log.Note("host is back");
      }
    }
  } catch (const StopRequested&) {
    log.Note("stopped by signal");
  } catch (const std::exception& e) {
    std::cerr << "box-sim: " << e.what() << "\n";
    status = 1;
  }
  box.SaveFlash();
  std::cerr << "faults injected: " << faults.Injected() << std::endl;
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
    std::cout << kUsage;
    return 0;
  }
  if (!args.empty() && args[0] == "make-fixtures") {
    if (args.size() != 2) {
      std::cerr << kUsage;
      return 2;
    }
    std::string error;
    if (!MakeFixtures(args[1], error)) {
      std::cerr << "box-sim: " << error << "\n";
      return 1;
    }
    return 0;
  }
  std::string error;
  auto opt = ParseOptions(args, error);
  if (!opt) {
    std::cerr << "box-sim: " << error << "\n" << kUsage;
    return 2;
  }
  return RunBox(*opt);
}
