#pragma once
// Programs and scripts the system starts on trust (the site's start-up script, the
// firmware update and its flasher, the mail client, the tray's external programs):
// only files no other user can have put there or changed. The file and every folder
// from it up to the root must belong to this user or root and be writable by neither
// group nor others (a sticky folder such as /tmp excepted: others may add to it but
// not rename or remove what is ours), and a link on the way must belong to this user
// or root too (the kernel's rule for links in sticky folders, which a system may have
// switched off), so that nobody else can swap the file or a folder on its way. The file is opened without following a link and checked on its descriptor,
// and it is started through that descriptor, so a swap between the check and the
// start runs nothing else.
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

namespace trust {

// Whether a folder's access list (the bytes of its "system.posix_acl_access" attribute)
// lets a user other than `owner` or a group other than `group` write into it (the mask
// permitting); false for no list or bytes that are none.
bool accessListLetsOthersWrite(std::string_view list, uid_t owner, gid_t group);

// Why the folder itself may not hold programs the system starts; empty when it may.
std::string folderDistrust(const std::string& folder);
// How the last folder of a way is judged (every folder before it by folderDistrust's
// rule, every link on the way this user's or root's, in any case).
enum class FolderEnd {
    judged,        // by folderDistrust's rule, as the folders above it
    leftToCaller,  // it only has to be a folder: its caller judges it on the descriptor
    // A folder a setting names, which may be shared with the POS's account: it must be
    // no link itself, only its owner and its group may write into it (sticky or not,
    // nor through its access list: anyone else could leave a false result or take a
    // name the program writes), and
    // where others may write into the folder holding it (a sticky folder) it must be
    // this user's or root's, or its owner could swap it.
    shared,
};

// One resolution of a folder's name, component by component, each opened relative to
// the one before with no link followed by the kernel: a link of this user or root on the
// way is read from the descriptor it was judged on and its target walked the same way
// (at most 40), another account's link is refused. Each folder is judged on the
// descriptor that resolution reached, so a name swapped meanwhile is either judged as
// what it then is or not reached at all.
class ReachedFolder {
public:
    ReachedFolder() = default;
    ReachedFolder(const std::string& folder, FolderEnd end);
    ~ReachedFolder();
    ReachedFolder(ReachedFolder&& other) noexcept;
    ReachedFolder& operator=(ReachedFolder&& other) noexcept;

    bool reached() const { return fd_ >= 0; }
    // Why the folder was not reached; empty when it was.
    const std::string& why() const { return why_; }
    // The error of the step that failed (ENOENT: a name on the way is missing); 0 when a
    // judgement refused it.
    int error() const { return error_; }
    // An O_PATH descriptor of the folder reached (close-on-exec): for *at calls and
    // fstat; -1 when not reached.
    int fd() const { return fd_; }
    // The folder reached, as fstat saw it when it was judged.
    const struct stat& status() const { return st_; }
    // Why `name` (links followed, as the program's later calls by name follow them)
    // no longer leads to the folder reached; empty when it does.
    std::string nameLeadsHere(const std::string& name) const;

private:
    void walk(const std::string& folder, FolderEnd end);

    int fd_ = -1;
    int error_ = 0;
    std::string why_;
    struct stat st_ {};
};

// Why the folder, or one of the folders above it up to the root, may not hold them:
// the path is walked once as above (ReachedFolder). Empty when none says so.
// `judgeFolder` false: the folder reached is judged by its caller (it only has to be a
// folder here), every folder above it and every link on the way as always.
std::string pathDistrust(const std::string& folder, bool judgeFolder = true);

// Why the program may not write or delete in a folder a setting names (the information
// folder, the journal's, the input file's): the reason of one resolution with
// FolderEnd::shared, or its name no longer leading to what was judged. Empty when it may.
std::string sharedFolderDistrust(const std::string& folder);

// The line that refuses the folder `folder` that the setting `setting` names, for `why`:
// what is wrong and what to change.
std::string sharedFolderRefusal(const std::string& setting, const std::string& folder, const std::string& why);

// A program file opened for a start and checked on its descriptor.
class TrustedFile {
public:
    // Opens the file (no link followed) and checks it, its folder and `folders`,
    // each with the folders above; why() says what failed.
    explicit TrustedFile(const std::string& path, const std::vector<std::string>& folders = {});
    ~TrustedFile();
    TrustedFile(const TrustedFile&) = delete;
    TrustedFile& operator=(const TrustedFile&) = delete;

    bool trusted() const { return why_.empty(); }
    const std::string& why() const { return why_; }
    const std::string& path() const { return path_; }
    // The checked descriptor (close-on-exec, 10 or above); -1 when not trusted.
    int fd() const { return fd_; }
    // True when a mode bit lets someone run it (for programs started directly).
    bool executable() const { return executable_; }
    // A copy of the descriptor that a started child inherits (no close-on-exec), for
    // starters that take no descriptor actions; the caller closes it after the start.
    int inheritableCopy() const;

private:
    std::string path_;
    std::string why_;
    int fd_ = -1;
    bool executable_ = false;
};

// The argument vector (after the program "/bin/sh") that runs the shell script the
// child holds at descriptor `childFd`, with $0 the script's path (so it finds its
// folder as before) and $1... the arguments.
std::vector<std::string> shellScriptArguments(int childFd, const std::string& scriptPath,
                                              const std::vector<std::string>& arguments);

// Starts "/bin/sh" on the checked script (the child holds it at descriptor 3) with
// $0 the script's path and `arguments`. `environment`: the child's (nothing: this
// process's). `quiet`: the child's standard streams are /dev/null and it inherits no
// other descriptor of ours. The child's id, or minus the error number of the start.
pid_t startTrustedScript(const TrustedFile& script, const std::vector<std::string>& arguments,
                         const std::vector<std::string>* environment = nullptr, bool quiet = false);

// The path under which a child reaches its descriptor `childFd` for an exec.
std::string descriptorPath(int childFd);

}  // namespace trust
