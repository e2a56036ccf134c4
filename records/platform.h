#pragma once
// The few things records asks of the operating system: a lock that tells a
// running line's claim from a crashed run's, a rename that never replaces,
// appends that reach the disk, and the station's name and the UTC time.
#include <cstdint>
#include <ctime>
#include <string>

namespace upg::records::platform {

using LockHandle = std::intptr_t;
constexpr LockHandle kNoLock = -1;

// Opens path and takes its exclusive lock without waiting: kNoLock when the
// file is gone or another process holds the lock. The lock never keeps
// anyone from reading the file: the box's job reads it to send it.
LockHandle TryLockFile(const std::string& path);
void ReleaseLock(LockHandle lock);

// 0, or an errno value: EEXIST when `to` exists (nothing is replaced),
// ENOENT when `from` is gone.
int RenameNoReplace(const std::string& from, const std::string& to);

// A rename is on disk once its folder is: a power cut must not bring a
// handed-out file back into the pool. Nothing where the system has no such
// call (the rename itself is written through there).
void SyncFolder(const std::string& dir);

// Appends text in one write, so lines of several processes never
// interleave, and waits until it is on disk.
bool AppendDurably(const std::string& file, const std::string& text, std::string* why);

std::string HostName();  // "unknown" when the system will not say
std::tm UtcTime(std::time_t seconds);

}  // namespace upg::records::platform
