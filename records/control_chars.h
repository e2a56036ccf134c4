#pragma once
// Text that came from outside (a scanner, a store anyone may have written)
// on its way to a terminal. Control characters there move the cursor, clear
// the screen, retitle the window or hide what follows, so they are refused
// where text comes in and shown escaped where it goes out. C0 (below the
// space), DEL, C1 (U+0080..U+009F, which some terminals obey as escape
// sequences) and bytes that are not UTF-8 (a lone 0x9B is CSI to an 8-bit
// terminal) all count.
#include <cstddef>
#include <string>

namespace upg::records {

// The number of the first control character (0 for the first character), or
// std::string::npos when there is none; shown gets it as EscapeControls
// writes it.
size_t FindControl(const std::string& text, std::string* shown = nullptr);
// The text with each control character written out visibly: "\x1B", a C1
// character as "\u009B", a stray byte as "\xFF". Other text is unchanged.
std::string EscapeControls(const std::string& text);
// Characters of UTF-8 text; a stray byte counts as one.
size_t CharacterCount(const std::string& text);

}  // namespace upg::records
