#pragma once
// Fixed texts of the wizard window. Technicians and support staff know the
// tool by these words, so they stay exactly as the earlier releases had them.
#include <QString>

namespace upgui {

inline const QString kInitialCaption = QStringLiteral("STB Upgrade 2.0.0");
inline const QString kBanner = QStringLiteral("YB Upgrade Tool Version:2.0.0e. 2008-09-16");
// printf form: banner, major, minor of the box's protocol version.
inline constexpr const char* kCaptionWithVersion = "%s Protocol version: %d.%d";
inline constexpr const char* kLibraryVersionLabel = "Upgrade Library Version: %s";
inline const QString kWaitForClose = QStringLiteral("Waiting for close thread...");

inline const QString kBackText = QStringLiteral("< Back");
inline const QString kNextText = QStringLiteral("Next >");
inline const QString kConnectText = QStringLiteral("Connect");
inline const QString kCancelText = QStringLiteral("Cancel");
inline const QString kExitText = QStringLiteral("Exit");
inline const QString kRestartText = QStringLiteral("Restart");
inline const QString kFinishText = QStringLiteral("Finish");

inline const QString kSelectFileFirst = QStringLiteral("Please select file first!");

}  // namespace upgui
