#include "ui/last_folder.h"

#include <QDir>
#include <QFileInfo>

#include "config/ini_file.h"
#include "jobs/session.h"

namespace upgui {

namespace {
constexpr const char* kSection = "Config";
constexpr const char* kKey = "LastFolder";
// A path longer than this is no folder anybody chose.
constexpr size_t kMaxChars = 4096;
}  // namespace

QString LastFolder() {
  const upg::IniFile ini = upg::IniFile::Load(upg::settingsPath);
  const QString folder = QString::fromStdString(ini.getString(kSection, kKey, {}, kMaxChars));
  return !folder.isEmpty() && QFileInfo(folder).isDir() ? folder : QString();
}

void RememberFolderOf(const QString& file) {
  const QString folder = QFileInfo(file).absolutePath();
  if (folder.isEmpty() || upg::settingsPath.empty()) return;
  std::optional<upg::IniFile> ini = upg::IniFile::TryLoad(upg::settingsPath);
  if (!ini) return;
  if (ini->get(kSection, kKey) == folder.toStdString()) return;
  ini->set(kSection, kKey, folder.toStdString());
  // The per-user folder may not exist before the first close has saved.
  QDir().mkpath(QFileInfo(QString::fromStdString(upg::settingsPath)).absolutePath());
  (void)ini->save(upg::settingsPath);  // a read-only file costs only the convenience
}

}  // namespace upgui
