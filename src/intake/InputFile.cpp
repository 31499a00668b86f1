#include "intake/InputFile.h"

#include <sys/stat.h>

namespace {

InputFileStamp stampOf(const struct stat& st) {
    InputFileStamp s;
    s.device = st.st_dev;
    s.inode = st.st_ino;
    s.size = st.st_size;
    s.mtime = st.st_mtim;
    return s;
}

}  // namespace

bool InputFileStamp::operator==(const InputFileStamp& other) const {
    return sameFile(other) && size == other.size && mtime.tv_sec == other.mtime.tv_sec &&
           mtime.tv_nsec == other.mtime.tv_nsec;
}

std::optional<InputFileStamp> InputFileStamp::ofDescriptor(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return std::nullopt;
    return stampOf(st);
}

std::optional<InputFileStamp> InputFileStamp::ofPath(const std::string& path) {
    struct stat st;
    // The name as it lies: a link is known as itself, never by what it leads to.
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    return stampOf(st);
}

void SpentInputFiles::add(const std::string& path, const InputFileStamp& stamp) {
    std::lock_guard<std::mutex> lock(m_);
    files_[path] = stamp;
}

bool SpentInputFiles::holds(const std::string& path) {
    std::lock_guard<std::mutex> lock(m_);
    auto it = files_.find(path);
    if (it == files_.end()) return false;
    std::optional<InputFileStamp> now = InputFileStamp::ofPath(path);
    if (now && *now == it->second) return true;
    files_.erase(it);
    return false;
}
