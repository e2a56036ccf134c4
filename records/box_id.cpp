/*
 * Checks one box id against the length and control-character rules of box_id.h, filling why on
 * refusal.
 */
#include "records/box_id.h"

#include "records/control_chars.h"

namespace upg::records {

bool ValidBoxId(const std::string& id, std::string* why) {
  // Counts characters, not bytes, so 64 accented letters pass though they take more than 64 bytes.
  const size_t length = CharacterCount(id);
  if (length > kMaxBoxIdCharacters) {
    if (why) {
      *why = "a box id has at most " + std::to_string(kMaxBoxIdCharacters) + " characters, this one has " +
             std::to_string(length);
    }
    return false;
  }
  std::string shown;
  const size_t control = FindControl(id, &shown);
  if (control != std::string::npos) {
    if (why) {
      *why = "a box id cannot hold control characters, this one has " + shown + " at character " +
             std::to_string(control + 1);
    }
    return false;
  }
  return true;
}

}  // namespace upg::records
