/*
 * Asks the box for its version and chunk table: the QueryTarget dispatcher, the two protocol-3
 * queries and the protocol-2 form.
 */
#pragma once
#include <cstdint>

#include "image/chunk_table.h"
#include "link/result_codes.h"

namespace upg {

ResultCode QueryTarget(uint32_t* version, TargetChunkTable& table);  // dispatcher
ResultCode QueryVersion(uint32_t* version);                          // protocol 3
ResultCode QueryChunks(TargetChunkTable& table);                     // protocol 3
ResultCode QueryTargetP2(uint32_t* version, TargetChunkTable& table);

}  // namespace upg
