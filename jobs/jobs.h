#pragma once
// The connect job and the operate job, each on a worker thread.
#include <functional>

#include "link/result_codes.h"

namespace upg {

// 1 started; 0 refused (a job runs) or the thread could not be created.
// jobState is set atomically by the starter before the thread runs.
int StartConnectJob();
int StartOperateJob();
// The operate job's frame (open, sync, result text, close, done message) around
// another plan than operateMode's: the CLI's verify and backup steps.
int StartOperateJobWith(std::function<ResultCode()> plan);
// Another job on the same worker thread, under the same one-job rule:
// `state` is claimed as jobState before the thread starts. The body must set
// jobState back to kJobIdle (after closing the port) and then post its own
// done event.
int StartJobWith(int state, std::function<void()> body);

// The job bodies, run on the worker thread (exposed for tests and the CLI).
ResultCode RunConnectJob();
ResultCode RunOperateJob();
ResultCode OpenAndSync();

// A front end that runs several jobs for one box in a row (the CLI's connect,
// backup, dump, upgrade and verify) holds the line between them: a job that
// ends well leaves the port open and the box's boot code waiting for its next
// command, and the next job starts without opening and syncing again. A job
// that fails, is cancelled or made the box restart (its burn) closes the
// line, so the next one syncs afresh. Set and release only while no job runs.
void HoldLineBetweenJobs(bool hold);
// Closes a line a job left open (nothing when none is).
void ReleaseLine();
// A job left the line open and synced for the next one.
bool LineHeld();
// A station's wait found a box and synced it (version as the sync gave it):
// the next connect job starts on this line instead of opening and syncing
// again, so the box is flashed on the connection that found it.
void HandOverSyncedLine(uint32_t version);
// Closes a handed-over line that no connect job took.
void DropHandedOverLine();

// The close step: ask a running job to stop, wait up to 10000 ms (without
// limit while it burns), save the serial settings, destroy the context. A job
// that does not stop is left running and the process ends with _Exit
// and kAbandonedJobExitStatus, saying why on stderr.
void StopJobAtClose();
constexpr int kAbandonedJobExitStatus = 4;
// Waits for the worker thread of the last job, if any.
void JoinWorker();

}  // namespace upg
