#pragma once
// The package's version, as the build defines it (CMake's project version).

namespace upg::cli {

const char* ToolVersion();

}  // namespace upg::cli
