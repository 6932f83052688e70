#pragma once
// Which thread is the application's main thread: the process's first thread (on
// Linux the thread whose id is the process id).

class NSThread {
public:
    static bool isMainThread();
};
