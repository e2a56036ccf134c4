#pragma once
// A small INI reader/writer with private-profile behaviour: a missing file,
// section or key gives the default; setting a key replaces its line or adds
// one and keeps every other line (comments included). Section and key names
// compare without regard to letter case.
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace upg {

class IniFile {
 public:
  // Reads the file; a missing or unreadable file is an empty document.
  static IniFile Load(const std::string& path);
  static IniFile Parse(const std::string& text);
  // As Load, but tells a missing file (an empty document) from one that is
  // there and cannot be used (unreadable, not a regular file, larger than
  // kMaxFileSize): nothing then, so a writer never replaces it.
  static std::optional<IniFile> TryLoad(const std::string& path);
  static constexpr size_t kMaxFileSize = 1 << 20;

  std::optional<std::string> get(const std::string& section, const std::string& key) const;
  // Private-profile integer reading: leading blanks, optional sign, decimal
  // digits; no digits gives 0; a missing key gives def.
  int getInt(const std::string& section, const std::string& key, int def) const;
  std::string getString(const std::string& section, const std::string& key,
                        const std::string& def, size_t maxChars = 255) const;
  void set(const std::string& section, const std::string& key, const std::string& value);
  // All key=value pairs of a section, in file order.
  std::vector<std::pair<std::string, std::string>> entries(const std::string& section) const;

  std::string text() const;
  // Writes to a temporary file beside path and renames it into place, so a
  // crash or a full disk never leaves a half-written file. false on failure.
  bool save(const std::string& path) const;

 private:
  std::vector<std::string> lines_;
};

}  // namespace upg
