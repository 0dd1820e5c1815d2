// A child and whatever it started, and the register of the children that run now.
#pragma once

#include <QtGlobal>

#ifdef _WIN32
#include <windows.h>
#endif

namespace serinota::platform {

// On Linux the child's process group (the child leads a group of its own, which its own children
// join), on Windows a job of its own. A child such as yt-dlp hands work to programs of its own
// (ffmpeg for a live stream), which must end with it.
struct Family {
  qint64 pid = 0;
#ifdef _WIN32
  HANDLE job = nullptr;  // only this process holds it: closing it, however we end, kills the job
#endif
};

// Kills the whole family. Also after the child itself is gone: a group's id is not given to a
// new process while any member lives, so the signal reaches what the child left behind, or nothing.
void end_family(const Family& family);

// The register that stop_child_processes ends: a family from its start to its end.
void remember(const Family& family);
void forget(qint64 pid);

// Makes the child that just started the head of its family: on Windows a job of its own (the
// child may start its own children before it joins; those few milliseconds are the limit); on
// Linux it already leads its own group.
void found_family(Family& family);
// Lets go of what the family holds once it has ended (Windows: the job's handle).
void release_family(Family& family);

}  // namespace serinota::platform
