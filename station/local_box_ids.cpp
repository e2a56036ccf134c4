// Box ids for a line on its own with --ask-id: a scanner types them into
// standard input, and each box that answers takes the oldest unused one.
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "jobs/job_events.h"
#include "records/box_id_queue.h"
#include "station/station_channel.h"

namespace upg::cli {

namespace {

// How often a box waiting for its id looks for a Ctrl-C.
constexpr auto kIdPoll = std::chrono::milliseconds(100);

std::shared_ptr<records::BoxIdQueue> localIds;
bool idsEnded = false;

}  // namespace

void ReadBoxIdsFromInput() {
  if (localIds) return;
  localIds = std::make_shared<records::BoxIdQueue>();
  records::ReadIdsFrom(0, localIds);  // standard input
}

std::optional<std::string> NextLocalBoxId() {
  if (!localIds) return std::nullopt;
  for (;;) {
    if (auto id = localIds->tryTake()) return id;
    if (localIds->exhausted() || ReadCancel() == 1) {
      idsEnded = localIds->exhausted();
      return std::nullopt;
    }
    std::this_thread::sleep_for(kIdPoll);
  }
}

bool LocalBoxIdsEnded() { return localIds && idsEnded; }

}  // namespace upg::cli
