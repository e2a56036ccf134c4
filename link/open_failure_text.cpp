/*
 * Joins the device name with the platform's words for the failure reason, and adds an access hint
 * only when permission was denied.
 */
#include "link/open_failure_text.h"

#include "link/platform.h"

namespace upg {

std::string OpenFailureText(const OpenFailureInfo& failure) {
  const std::string words = OpenFailureWords(failure.reason);
  if (words.empty()) return {};
  std::string text = failure.device + ": " + words;
  if (failure.reason == OpenFailure::PermissionDenied) {
    const std::string hint = DeviceAccessHint(failure.device);
    if (!hint.empty()) text += "; " + hint;
  }
  return text;
}

}  // namespace upg
