// Process ids: this program's own, and whether another process still runs.
// A file or folder stamped with its owner's id can then be told apart from
// one a killed program left behind.
#pragma once

namespace plat {

long CurrentProcessId();

// True while a process with this id runs, also one of another user; false
// for ids of 0 and below.
bool ProcessAlive(long pid);

} // namespace plat
