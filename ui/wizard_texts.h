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

// Said after the result of a job, so that nobody powers off a box that is
// still writing its flash, or believes one was changed that was not.
inline const QString kUpgradeDone = QStringLiteral(
    "Done: the box restarts. It is safe to power it off once it has restarted.");
inline const QString kDumpDone = QStringLiteral("Done: the box's flash was only read.");
inline const QString kFlashUnchanged =
    QStringLiteral("Nothing was burned: the box's flash is unchanged.");
// A burn that ended badly on the box's own word: it was told to restart.
inline const QString kBurnFailed = QStringLiteral(
    "The burn did not complete: do not power the box off until it has restarted, then "
    "upgrade it again.");
inline const QString kCancelledUpgrade =
    QStringLiteral("Cancelled: nothing was burned, the box's flash is unchanged.");
inline const QString kCancelledDumpNoFile = QStringLiteral("Cancelled: no file was written.");
// printf-free form: the list of files follows.
inline const QString kCancelledDumpFiles = QStringLiteral("Cancelled. Files written: ");
inline const QString kDumpFilesWritten = QStringLiteral("Files written: ");
inline const QString kDumpNoFileWritten = QStringLiteral("No file was written.");
// The line sync gets no answer: a wrong bit rate looks the same as no box.
inline const QString kNoAnswerHint = QStringLiteral(
    "No answer at this bit rate: check the cable, the power, and the bit rate and parity the "
    "box uses.");

// Asked before Exit, Escape or the close box abandon something.
inline const QString kLeaveConnectedBox =
    QStringLiteral("The box is connected. Exit anyway? The files chosen are forgotten.");
inline const QString kStopRunningUpgrade =
    QStringLiteral("The upgrade is running. Stop it and exit?");
inline const QString kStopRunningDump = QStringLiteral("The dump is running. Stop it and exit?");

}  // namespace upgui
