/*
 * Holds a fresh temporary directory that the constructor fills by running `box-sim make-fixtures`
 * into it. A non-zero exit throws. The destructor deletes the whole tree, and Path joins file
 * names onto it.
 */
#pragma once
// A temporary directory filled by "box-sim make-fixtures", removed afterwards.
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "tests/sim/host_side.h"
#include "tests/support/sim_process.h"

namespace upg::simtest {

struct Fixtures {
  std::string dir = TempDir();
  Fixtures() {
    std::string cmd = test::BoxSimPath() + " make-fixtures " + dir;
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("make-fixtures failed");
  }
  ~Fixtures() {
    std::error_code ec;
    // Errors are ignored through the error_code, so a failed cleanup never throws from the
    // destructor.
    std::filesystem::remove_all(dir, ec);
  }
  std::string Path(const std::string& name) const { return dir + "/" + name; }
};

}  // namespace upg::simtest
