#pragma once
// Where Download leaves what it sent, for LastTransferStats.
#include "ops/transfers.h"

namespace upg {

void RecordTransferStats(const TransferStats& stats);

}  // namespace upg
