#pragma once
// A box's id: the label a scanner reads (or a person types), kept in the
// box's record and shown in tables and spreadsheets. One rule for every way
// an id comes in (--box-id, each line read with --ask-id), so that what a
// store holds is always a short line of printable text.
#include <cstddef>
#include <string>

namespace upg::records {

constexpr size_t kMaxBoxIdCharacters = 64;

// At most kMaxBoxIdCharacters characters, no control character (see
// control_chars.h). An empty id is no id and passes. On false, why says what
// is wrong without repeating the id's control characters.
bool ValidBoxId(const std::string& id, std::string* why = nullptr);

}  // namespace upg::records
