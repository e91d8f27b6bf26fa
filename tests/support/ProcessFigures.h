#pragma once

#include <sys/types.h>

namespace halvane::test
{
/** What a process has spent itself: the processes it started do not count. */
struct ProcessFigures
{
    /** Its peak resident memory in kB (VmHWM). */
    long peakKb = 0;

    /** The processor seconds it spent, user and system. */
    double cpuSeconds = 0.0;
};

/** This process's figures. Plain system calls only: safe in a child forked from a process
    whose other threads may have held locks at the fork. */
ProcessFigures figuresOfThisProcess();

/** This process's resident memory now, in kB; the same calls. */
long residentKbOfThisProcess();

/** Another process's figures, read from /proc while it runs; zeros once it is gone. */
ProcessFigures figuresOfProcess (pid_t);

/** The processor seconds spent so far by the process and its descendants, those it reaped and
    those that still run: the work they did, whatever else the machine does. Once the process is
    reaped, its parent's wait4 gives the same count, as long as it reaped its own children. */
double processorSecondsOfTree (pid_t);

/** The same, for every process whose parent is this process. */
double processorSecondsOfChildren();

/** The processor seconds the calling thread has spent: its own work, whatever else runs. */
double processorSecondsOfThisThread();
} // namespace halvane::test
