// The retry loop over a fake line and clock: what the line must look like
// before another try begins.
#include <gtest/gtest.h>

#include <vector>

#include "cli/console.h"
#include "cli/exit_status.h"
#include "cli/options.h"
#include "jobs/session.h"
#include "link/port_ops.h"
#include "station/retry_loop.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_port.h"

namespace upg::cli {
namespace {

using test::FakeClock;
using test::FakeLinkGuard;
using test::FakePort;

// A try failed while the box was still sending (the rest of a dump packet,
// an answer it sent twice): a real box goes on whatever the host does with
// its port. The next try opens with a sync that would meet those bytes
// instead of its echo, so it may only begin once the box has finished.
TEST(RetryLoop, TheNextTryBeginsOnlyOnceTheBoxHasStoppedSending) {
  FakeClock clock;
  FakePort port;
  FakeLinkGuard guard(clock, port);
  Options options;
  options.quiet = true;
  Console console(options);
  RetryLoop loop(console, 1);

  constexpr uint32_t kTailMs = 3000;  // a byte every 10 ms for 3 s
  std::vector<size_t> unreadAtStart;
  std::vector<size_t> writtenAtStart;
  const TryEnd end = loop.run("dump", [&] {
    unreadAtStart.push_back(port.pendingReplyCount());
    writtenAtStart.push_back(port.hostWritten.size());
    TryEnd result;
    result.outcome.started = true;
    if (unreadAtStart.size() > 1) return result;  // the second try succeeds
    // The failed job: its line, the box's tail still on its way, closed.
    EXPECT_EQ(PortOpen(portNumber, baudRate, parityCode, 1), rc::kSuccess);
    for (uint32_t ms = 0; ms < kTailMs; ms += 10) port.reply(std::vector<uint8_t>{0x5A}, ms);
    PortClose();
    result.outcome.result = rc::kTimeout;
    result.exitStatus = kExitBoxFailed;
    return result;
  });
  EXPECT_EQ(end.exitStatus, kExitOk);
  ASSERT_EQ(unreadAtStart.size(), 2u);
  EXPECT_EQ(unreadAtStart[1], 0u) << "the second try began with the box's tail still coming";
  EXPECT_EQ(writtenAtStart[1], 0u) << "something was sent between the tries";
}

}  // namespace
}  // namespace upg::cli
