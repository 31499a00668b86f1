#pragma once
// One running program per data folder: an exclusive flock on "ekasa.lock" in the
// folder, held for the life of the process (the system drops it when the process
// ends, also after a crash). The file is this user's alone (0600): another user
// could otherwise hold the lock through a read-only descriptor. A lock file of
// another user (not root), one that is no regular file and one with more than one
// link (its process id would land in the other file) is refused (failure()). A file
// others could open (an earlier version made it so), or one a process of another
// account holds (it opened the file while it could), is begun anew: a new file, locked,
// takes its name, so that their descriptor keeps no start from running. It holds the
// holder's process id for a reader; the message of a second start names the holder from
// the kernel's lock table, so a stale id is never named.
#include <string>

class InstanceLock {
public:
    explicit InstanceLock(const std::string& folder);
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    bool acquired() const { return acquired_; }
    // The process id of the lock's holder (empty when unknown).
    const std::string& holder() const { return holder_; }
    // Why the lock file could not be opened or was refused (empty when it was taken
    // or is held by another process).
    const std::string& failure() const { return failure_; }

private:
    int fd_ = -1;
    bool acquired_ = false;
    std::string holder_;
    std::string failure_;
};
