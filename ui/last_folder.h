#pragma once
// The folder of the last file chosen in a file dialog, kept in the settings
// file ("LastFolder" in [Config]) so the next dialog, in this run or the
// next, opens where the user's images are.
#include <QString>

namespace upgui {

// Empty when none is kept or it is no folder any more.
QString LastFolder();
// Keeps the folder that holds `file`. A settings file that is there but
// cannot be read is left alone.
void RememberFolderOf(const QString& file);

}  // namespace upgui
