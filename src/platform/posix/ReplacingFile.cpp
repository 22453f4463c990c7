/*
 * Carries out ReplacingFile's steps, which a caller runs in order: Create, Write, Sync, Rename,
 * Close, SyncFolder. The temporary path and the renamed flag tie Create and Rename to the
 * destructor, which removes a temporary file left by a failed step.
 */
#include "platform/posix/ReplacingFile.h"

#include "platform/posix/WriteAll.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace sonivane {

namespace {

// For example, "dir/a.ini" gives "dir", "/a.ini" gives "/", and a bare "a.ini" gives ".".
std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

} // namespace

ReplacingFile::ReplacingFile(std::string target)
    : target_(std::move(target)), folder_(FolderOf(target_)) {}

ReplacingFile::~ReplacingFile() {
    // After Rename the temporary name is the target's own, so unlinking it then would delete the
    // new file.
    if (!temporary_.empty() && !renamed_)
        (void)::unlink(temporary_.c_str());
}

int ReplacingFile::Create() {
    const std::size_t slash = target_.rfind('/');
    std::string name = folder_;
    if (name.back() != '/')
        name += '/';
    // For target "dir/a.ini" this builds "dir/.a.ini.XXXXXX"; mkostemp overwrites the six X in
    // place, so name then holds the real path.
    name += '.' + target_.substr(slash == std::string::npos ? 0 : slash + 1) + ".XXXXXX";
    fd_ = UniqueFd(::mkostemp(name.data(), O_CLOEXEC));
    if (!fd_)
        return errno;
    temporary_ = std::move(name);
    return 0;
}

int ReplacingFile::Write(std::string_view data) {
    return WriteAll(fd_.get(), data.data(), data.size());
}

int ReplacingFile::Sync() {
    return ::fsync(fd_.get()) == 0 ? 0 : errno;
}

int ReplacingFile::Rename() {
    if (::rename(temporary_.c_str(), target_.c_str()) != 0)
        return errno;
    renamed_ = true;
    return 0;
}

int ReplacingFile::SyncFolder() const {
    UniqueFd folder(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder)
        return errno;
    if (::fsync(folder.get()) != 0 && errno != EINVAL && errno != EROFS)
        return errno;
    return 0;
}

} // namespace sonivane
