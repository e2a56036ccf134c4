// FakeClock is header-only; this unit keeps the support library non-empty
// and checks the header compiles on its own.
#include "tests/support/fake_clock.h"
