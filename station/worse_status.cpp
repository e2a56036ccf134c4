#include "station/exit_status.h"

namespace upg::cli {

namespace {

int Rank(int status) {
  switch (status) {
    case kExitOk: return 0;
    case kExitCancelled: return 1;
    case kExitUsage: return 2;
    case kExitFileRefused: return 3;
    default: return 4;  // a failed box or line, and anything unexpected
  }
}

}  // namespace

int WorseStatus(int a, int b) { return Rank(b) > Rank(a) ? b : a; }

}  // namespace upg::cli
