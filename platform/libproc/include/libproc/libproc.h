#pragma once
// libproc process information: the BSD record of one process (identifier, parent,
// users, state and start time), read from this machine's /proc.

#include <cstdint>
#include <sys/types.h>

inline constexpr int PROC_PIDTBSDINFO = 3;

inline constexpr int MAXCOMLEN = 16;

// Values of proc_bsdinfo::pbi_flags.
inline constexpr std::uint32_t PROC_FLAG_INEXIT = 4;  // the process is exiting (a zombie here)

// Values of proc_bsdinfo::pbi_status.
inline constexpr std::uint32_t SIDL = 1;   // being created
inline constexpr std::uint32_t SRUN = 2;   // running or runnable
inline constexpr std::uint32_t SSLEEP = 3; // sleeping, interruptibly or not
inline constexpr std::uint32_t SSTOP = 4;  // stopped or traced
inline constexpr std::uint32_t SZOMB = 5;  // exited, not yet reaped

// The BSD information record of one process: 136 bytes, as callers size it.
struct proc_bsdinfo {
    std::uint32_t pbi_flags;
    std::uint32_t pbi_status;
    std::uint32_t pbi_xstatus;
    std::uint32_t pbi_pid;
    std::uint32_t pbi_ppid;
    std::uint32_t pbi_uid;    // effective user
    std::uint32_t pbi_gid;    // effective group
    std::uint32_t pbi_ruid;   // real user
    std::uint32_t pbi_rgid;   // real group
    std::uint32_t pbi_svuid;  // saved user
    std::uint32_t pbi_svgid;  // saved group
    std::uint32_t rfu_1;
    char pbi_comm[MAXCOMLEN];
    char pbi_name[2 * MAXCOMLEN];
    std::uint32_t pbi_nfiles;
    std::uint32_t pbi_pgid;
    std::uint32_t pbi_pjobc;
    std::uint32_t e_tdev;
    std::uint32_t e_tpgid;
    std::int32_t pbi_nice;
    std::uint64_t pbi_start_tvsec;
    std::uint64_t pbi_start_tvusec;
};
static_assert(sizeof(proc_bsdinfo) == 136, "the BSD information record is 136 bytes");

inline constexpr int PROC_PIDTBSDINFO_SIZE = static_cast<int>(sizeof(proc_bsdinfo));

// Fills `buffer` with the `flavor` record of process `pid` and returns the number of
// bytes written; 0 with errno set when the process does not exist (ESRCH), the
// flavor is unknown (EINVAL) or the buffer is too small (ENOMEM).
//
// PROC_PIDTBSDINFO here: pid and parent from /proc/<pid>/stat (a thread identifier
// that is not a process is not found), the users and groups from /proc/<pid>/status
// (pbi_uid is the effective user, pbi_ruid the real one), the start time as boot
// time plus the process's start in clock ticks, to the microsecond, the same value
// for the same process at every call; a zombie or dead process has PROC_FLAG_INEXIT
// set and status SZOMB.
int proc_pidinfo(int pid, int flavor, std::uint64_t arg, void* buffer, int buffersize);
