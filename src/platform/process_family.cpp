/*
 * Ends child processes together with what they started, through a job object on Windows and a
 * process group elsewhere. The running families stand in one map keyed by pid and guarded by
 * running_mutex; remember and forget change it, and stop_child_processes walks it. The map holds
 * copies, so found_family has to come before remember, or the stored copy lacks the job handle.
 */
#include "platform/process_family.h"
#include "platform/program.h"

#include <map>
#include <mutex>

#ifndef _WIN32
#include <csignal>
#endif

namespace serinota::platform {

void end_family(const Family& family) {
#ifdef _WIN32
  if (family.job) TerminateJobObject(family.job, 1);
#else
  // A negative pid addresses the whole group; 0 is kept out, because kill would then signal the
  // caller's own group.
  if (family.pid > 0) ::kill(-static_cast<pid_t>(family.pid), SIGKILL);
#endif
}

namespace {

// Children that run now, so that the program can end them all when it ends during a run.
std::mutex running_mutex;
std::map<qint64, Family> running_children;

}  // namespace

void remember(const Family& family) {
  std::lock_guard<std::mutex> lock(running_mutex);
  running_children[family.pid] = family;
}

void forget(qint64 pid) {
  std::lock_guard<std::mutex> lock(running_mutex);
  running_children.erase(pid);
}

void found_family(Family& family) {
#ifdef _WIN32
  // A job whose processes die when its last handle closes.
  family.job = CreateJobObjectW(nullptr, nullptr);
  if (!family.job) return;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  SetInformationJobObject(family.job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
  if (HANDLE process = OpenProcess(PROCESS_SET_QUOTA | PROCESS_TERMINATE, FALSE, static_cast<DWORD>(family.pid))) {
    AssignProcessToJobObject(family.job, process);
    CloseHandle(process);
  }
#else
  (void)family;
#endif
}

void release_family(Family& family) {
#ifdef _WIN32
  if (family.job) CloseHandle(family.job);
  // Cleared so that a second release, or end_family on this object, does nothing.
  family.job = nullptr;
#else
  (void)family;
#endif
}

}  // namespace serinota::platform

namespace serinota {

void stop_child_processes() {
  std::lock_guard<std::mutex> lock(platform::running_mutex);
  for (const auto& [pid, family] : platform::running_children) {
    platform::end_family(family);
#ifdef _WIN32
    // Also by pid, for a child that has no job or did not get into it.
    if (HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid))) {
      TerminateProcess(process, 1);
      CloseHandle(process);
    }
#else
    ::kill(static_cast<pid_t>(pid), SIGKILL);
#endif
  }
}

}  // namespace serinota
