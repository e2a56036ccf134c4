/*
 * Returns the `UPG_TOOL_VERSION` string the build defines, unchanged.
 */
#include "cli/tool_version.h"

namespace upg::cli {

const char* ToolVersion() { return UPG_TOOL_VERSION; }

}  // namespace upg::cli
