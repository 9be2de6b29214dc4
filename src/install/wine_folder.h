#pragma once
// The Windows support steps of an install job: the job's worker thread,
// which carries out one step per start on the game's Wine folder (the work
// itself is wine/prefix.h's), and the kept Windows saves put back into it.
struct InstallJob;

// Thread body (the argument is the InstallJob): acts on its winState, sets
// workerOk (workerError on failure) and last workerDone.
void* wineFolderWorker(void* job);
// Starts the worker for the job's current step; false (the job failed) when
// the thread could not start.
bool installWineWorkerStart(InstallJob* job);
// Puts a snapshot's kept "_wine/users" and "_wine/user.reg" back into the
// job's Wine folder; true when anything came back.
bool wineFolderSavesRestore(InstallJob* job, const char* snapshot);
