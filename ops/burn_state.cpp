// What the last burn left behind, for the plan that decides whether the box
// may be sent anything more.
#include <atomic>

#include "ops/transfers.h"

namespace upg {

namespace {
std::atomic<bool> mayStillRun{false};
}  // namespace

bool BurnMayStillRun() { return mayStillRun.load(); }

void SetBurnMayStillRun(bool value) { mayStillRun.store(value); }

}  // namespace upg
