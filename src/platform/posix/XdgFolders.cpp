/*
 * Finds the user's XDG base folders. An absolute variable wins; otherwise the home folder gets a
 * fixed suffix. The home folder is HOME when that is absolute, else the password entry's through
 * getpwuid_r. XdgFolderOf chains these steps and skips the password lookup under GiveNothing.
 */
#include "platform/posix/XdgFolders.h"

#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace sonivane {

namespace {

std::string_view Variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string_view(value) : std::string_view();
}

bool IsAbsolute(std::string_view path) {
    return !path.empty() && path.front() == '/';
}

const char* DefaultBelowHome(XdgFolder kind) {
    switch (kind) {
    case XdgFolder::Config:
        return "/.config";
    case XdgFolder::Cache:
        return "/.cache";
    case XdgFolder::State:
        return "/.local/state";
    case XdgFolder::Data:
        return "/.local/share";
    }
    // Reached only for a value outside the four enumerators, which falls back to Config's suffix.
    return "/.config";
}

} // namespace

const char* XdgVariable(XdgFolder kind) {
    switch (kind) {
    case XdgFolder::Config:
        return "XDG_CONFIG_HOME";
    case XdgFolder::Cache:
        return "XDG_CACHE_HOME";
    case XdgFolder::State:
        return "XDG_STATE_HOME";
    case XdgFolder::Data:
        return "XDG_DATA_HOME";
    }
    return "XDG_CONFIG_HOME";
}

std::string XdgFolderFor(XdgFolder kind, std::string_view xdgHome, std::string_view home) {
    if (IsAbsolute(xdgHome))
        return std::string(xdgHome);
    return std::string(home) + DefaultBelowHome(kind);
}

XdgLookup HomeFolder(std::string_view home) {
    if (IsAbsolute(home))
        return {std::string(home), {}};
    const std::string why = home.empty()
                                ? std::string("HOME is not set")
                                : "HOME is not an absolute path (" + std::string(home) + ")";
    // sysconf gives -1 when there is no fixed limit, hence the 16384-byte fallback.
    const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(std::size_t(size > 0 ? size : 16384));
    passwd entry{};
    passwd* found = nullptr;
    const uid_t uid = ::getuid();
    // getpwuid_r returns its error number instead of setting errno; 0 with found left null means
    // this uid has no entry.
    if (const int err = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found))
        return {{},
                why + " and the password entry of user " + std::to_string(uid) +
                    " cannot be read: " + std::strerror(err)};
    if (!found || !found->pw_dir || found->pw_dir[0] != '/')
        return {{},
                why + " and user " + std::to_string(uid) +
                    " has no home folder in the password "
                    "file"};
    // pw_dir points into buffer, so it is copied into the returned string before buffer is freed.
    return {found->pw_dir, {}};
}

XdgLookup XdgFolderOf(XdgFolder kind, WithoutHome without) {
    const std::string_view xdg = Variable(XdgVariable(kind));
    if (IsAbsolute(xdg))
        return {std::string(xdg), {}};
    const std::string_view home = Variable("HOME");
    if (without == WithoutHome::GiveNothing)
        return {IsAbsolute(home) ? XdgFolderFor(kind, {}, home) : std::string(), {}};
    XdgLookup lookup = HomeFolder(home);
    // When HomeFolder finds nothing, its folder is empty, so Config becomes "/.config" and the
    // problem text is kept.
    lookup.folder = XdgFolderFor(kind, {}, lookup.folder);
    return lookup;
}

} // namespace sonivane
