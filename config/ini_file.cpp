// INI text kept line by line, so that writing one key leaves everything a
// technician put into the file (comments, order, blank lines, line ends) as
// it was.
#include "config/ini_file.h"

#include <cctype>
#include <climits>

#include "link/file_access.h"

namespace upg {

namespace {

// What one stored line is, seen by the reader. Each stored line keeps its own
// line end ("\n", "\r\n" or none for a last line without one).
enum class LineKind { Blank, Comment, Section, Entry, Malformed };

struct LineView {
  LineKind kind = LineKind::Blank;
  std::string name;   // section or key name, trimmed
  std::string value;  // entry value, trimmed
};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string Trim(const std::string& s) {
  size_t b = 0;
  size_t e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

std::string WithoutLineEnd(const std::string& line) {
  size_t n = line.size();
  if (n > 0 && line[n - 1] == '\n') --n;
  if (n > 0 && line[n - 1] == '\r') --n;
  return line.substr(0, n);
}

bool HasLineEnd(const std::string& line) { return !line.empty() && line.back() == '\n'; }

bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto x = static_cast<unsigned char>(a[i]);
    const auto y = static_cast<unsigned char>(b[i]);
    if (std::tolower(x) != std::tolower(y)) return false;
  }
  return true;
}

LineView View(const std::string& line) {
  LineView v;
  const std::string t = Trim(WithoutLineEnd(line));
  if (t.empty()) return v;
  if (t[0] == ';' || t[0] == '#') {
    v.kind = LineKind::Comment;
    return v;
  }
  if (t[0] == '[') {
    const size_t close = t.find(']');
    // "[Config" without its bracket is no section: kept and ignored, and the
    // section before it goes on.
    if (close == std::string::npos) {
      v.kind = LineKind::Malformed;
      return v;
    }
    v.kind = LineKind::Section;
    v.name = Trim(t.substr(1, close - 1));
    return v;
  }
  const size_t eq = t.find('=');
  if (eq == std::string::npos || Trim(t.substr(0, eq)).empty()) {
    v.kind = LineKind::Malformed;
    return v;
  }
  v.kind = LineKind::Entry;
  v.name = Trim(t.substr(0, eq));
  v.value = Trim(t.substr(eq + 1));
  return v;
}

// The line end this file uses: that of its first ended line, else LF.
std::string LineEndOf(const std::vector<std::string>& lines) {
  for (const auto& line : lines) {
    if (HasLineEnd(line)) {
      return line.size() >= 2 && line[line.size() - 2] == '\r' ? "\r\n" : "\n";
    }
  }
  return "\n";
}

// Cuts s to at most max bytes without splitting a UTF-8 character.
std::string CutText(const std::string& s, size_t max) {
  if (s.size() <= max) return s;
  size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return s.substr(0, n);
}

}  // namespace

IniFile IniFile::Load(const std::string& path) { return TryLoad(path).value_or(IniFile{}); }

std::optional<IniFile> IniFile::TryLoad(const std::string& path) {
  const InputFile file(path);
  if (!file.isOpen()) {
    if (file.missing()) return IniFile{};
    return std::nullopt;
  }
  // A settings file is a few hundred bytes; a huge file named by mistake
  // must not be read whole.
  if (file.length() > kMaxFileSize) return std::nullopt;
  std::string text(static_cast<size_t>(file.length()), '\0');
  if (!text.empty() && !file.readAt(0, reinterpret_cast<uint8_t*>(text.data()), text.size())) {
    return std::nullopt;
  }
  return Parse(text);
}

IniFile IniFile::Parse(const std::string& text) {
  IniFile ini;
  size_t start = 0;
  while (start < text.size()) {
    const size_t nl = text.find('\n', start);
    const size_t end = nl == std::string::npos ? text.size() : nl + 1;
    ini.lines_.push_back(text.substr(start, end - start));
    start = end;
  }
  return ini;
}

std::optional<std::string> IniFile::get(const std::string& section, const std::string& key) const {
  bool inSection = false;
  for (const auto& line : lines_) {
    const LineView v = View(line);
    if (v.kind == LineKind::Section) {
      inSection = SameName(v.name, section);
    } else if (inSection && v.kind == LineKind::Entry && SameName(v.name, key)) {
      return v.value;
    }
  }
  return std::nullopt;
}

int IniFile::getInt(const std::string& section, const std::string& key, int def) const {
  const auto value = get(section, key);
  if (!value) return def;
  // Read as the Windows profile functions do: optional sign, then decimal
  // digits up to the first other character ("12abc" is 12); no digits at all
  // is 0, not the default. Values beyond int are held at its limits.
  const std::string& s = *value;
  size_t i = 0;
  while (i < s.size() && IsBlank(s[i])) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  long long n = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    n = n * 10 + (s[i] - '0');
    if (n > static_cast<long long>(INT_MAX) + 1) n = static_cast<long long>(INT_MAX) + 1;
  }
  if (negative) n = -n;
  if (n > INT_MAX) n = INT_MAX;
  return static_cast<int>(n);
}

std::string IniFile::getString(const std::string& section, const std::string& key,
                               const std::string& def, size_t maxChars) const {
  const auto value = get(section, key);
  return CutText(value ? *value : def, maxChars);
}

void IniFile::set(const std::string& section, const std::string& key, const std::string& rawValue) {
  // A line break inside a value would start a new line of its own.
  const std::string value = rawValue.substr(0, rawValue.find_first_of("\r\n"));
  const std::string eol = LineEndOf(lines_);
  const std::string newLine = key + "=" + value + eol;

  bool inSection = false;
  int occurrence = 0;  // how many headers of this section came so far
  size_t insertAt = 0; // after the last entry (or the header) of its first occurrence
  for (size_t i = 0; i < lines_.size(); ++i) {
    const LineView v = View(lines_[i]);
    if (v.kind == LineKind::Section) {
      inSection = SameName(v.name, section);
      if (inSection && ++occurrence == 1) insertAt = i + 1;
      continue;
    }
    if (!inSection || v.kind != LineKind::Entry) continue;
    if (SameName(v.name, key)) {
      // Keep the key's spelling and the line end this line had.
      const std::string& old = lines_[i];
      const std::string end = old.substr(WithoutLineEnd(old).size());
      lines_[i] = v.name + "=" + value + end;
      return;
    }
    if (occurrence == 1) insertAt = i + 1;
  }

  auto endLastLine = [&](size_t before) {
    if (before > 0 && !HasLineEnd(lines_[before - 1])) lines_[before - 1] += eol;
  };
  if (occurrence > 0) {
    endLastLine(insertAt);
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(insertAt), newLine);
    return;
  }
  endLastLine(lines_.size());
  lines_.push_back("[" + section + "]" + eol);
  lines_.push_back(newLine);
}

std::vector<std::pair<std::string, std::string>> IniFile::entries(const std::string& section) const {
  std::vector<std::pair<std::string, std::string>> out;
  bool inSection = false;
  for (const auto& line : lines_) {
    const LineView v = View(line);
    if (v.kind == LineKind::Section) {
      inSection = SameName(v.name, section);
    } else if (inSection && v.kind == LineKind::Entry) {
      out.emplace_back(v.name, v.value);
    }
  }
  return out;
}

std::string IniFile::text() const {
  std::string out;
  for (const auto& line : lines_) out += line;
  return out;
}

bool IniFile::save(const std::string& path) const { return ReplaceFileContents(path, text()); }

}  // namespace upg
