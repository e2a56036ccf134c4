#include "records/control_chars.h"

#include <cstdio>

namespace upg::records {

namespace {

struct Piece {
  size_t bytes;  // how many bytes the character takes
  bool control;
};

// The character at byte `at`: a control character, a stray byte (one byte,
// so what follows is read again on its own), or printable text.
Piece PieceAt(const std::string& s, size_t at) {
  const auto c = static_cast<unsigned char>(s[at]);
  if (c < 0x20 || c == 0x7F) return {1, true};
  if (c < 0x80) return {1, false};
  const size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
  if (n == 0 || c > 0xF4 || at + n > s.size()) return {1, true};
  for (size_t k = 1; k < n; ++k) {
    if ((static_cast<unsigned char>(s[at + k]) & 0xC0) != 0x80) return {1, true};
  }
  const auto d = static_cast<unsigned char>(s[at + 1]);
  // Overlong forms, UTF-16 surrogates and code points past U+10FFFF.
  if ((c == 0xE0 && d < 0xA0) || (c == 0xED && d >= 0xA0) || (c == 0xF0 && d < 0x90) || (c == 0xF4 && d >= 0x90)) {
    return {1, true};
  }
  if (c == 0xC2 && d < 0xA0) return {2, true};  // C1
  return {n, false};
}

}  // namespace

size_t FindControl(const std::string& text, std::string* shown) {
  size_t character = 0;
  for (size_t at = 0; at < text.size(); ++character) {
    const Piece p = PieceAt(text, at);
    if (p.control) {
      if (shown) *shown = EscapeControls(text.substr(at, p.bytes));
      return character;
    }
    at += p.bytes;
  }
  return std::string::npos;
}

std::string EscapeControls(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    const Piece p = PieceAt(text, at);
    if (!p.control) {
      out.append(text, at, p.bytes);
    } else {
      char code[16];
      if (p.bytes == 2) {
        std::snprintf(code, sizeof code, "\\u%04X", static_cast<unsigned>(static_cast<unsigned char>(text[at + 1])));
      } else {
        std::snprintf(code, sizeof code, "\\x%02X", static_cast<unsigned>(static_cast<unsigned char>(text[at])));
      }
      out += code;
    }
    at += p.bytes;
  }
  return out;
}

size_t CharacterCount(const std::string& text) {
  size_t count = 0;
  for (size_t at = 0; at < text.size(); ++count) at += PieceAt(text, at).bytes;
  return count;
}

}  // namespace upg::records
