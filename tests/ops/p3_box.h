#pragma once
// A protocol-3 box scripted frame by frame: commands get a status or data
// reply, data-phase frames go to a per-test handler.
#include <string>
#include <vector>

#include "link/byte_order.h"
#include "tests/ops/ops_test_support.h"

namespace upg::test {

class P3BoxTest : public OpsTest {
 protected:
  void SetUp() override {
    OpsTest::SetUp();
    port.onHostFrame = [this](FakePort&, const LineFrame& f) {
      frames.push_back(f);
      if (f.type == 0) {
        commands.push_back(f.text());
        if (onCommand) onCommand(f);
      } else if (onDataPhase) {
        onDataPhase(f);
      }
    };
  }

  static uint32_t NumberOf(const LineFrame& f) { return f.payload.size() >= 4 ? GetBe32(f.payload.data()) : 0; }

  // Data-phase frames as "D1" (data, number 1), "N1" (number packet), "S4"
  // (status code 4), for comparing what the host sent with a table.
  std::string DataPhaseTrace() const {
    std::string out;
    for (const auto& f : frames) {
      if (f.type == 0) continue;
      if (!out.empty()) out += ' ';
      if (f.type == 1) out += "D" + std::to_string(NumberOf(f));
      if (f.type == 2) out += "N" + std::to_string(NumberOf(f));
      if (f.type == 3) out += "S" + std::to_string(f.payload.empty() ? -1 : f.payload[0]);
    }
    return out;
  }

  std::vector<LineFrame> frames;
  std::vector<std::string> commands;
  std::function<void(const LineFrame&)> onCommand;
  std::function<void(const LineFrame&)> onDataPhase;
};

}  // namespace upg::test
