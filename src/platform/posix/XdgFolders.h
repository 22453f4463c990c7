#pragma once

#include <string>
#include <string_view>

namespace sonivane {

// The user's base folders of the XDG rules.
enum class XdgFolder {
    Config, // $XDG_CONFIG_HOME, else ~/.config
    Cache,  // $XDG_CACHE_HOME, else ~/.cache
    State,  // $XDG_STATE_HOME, else ~/.local/state
    Data,   // $XDG_DATA_HOME, else ~/.local/share
};

// The variable that names `kind`, such as "XDG_CACHE_HOME".
const char* XdgVariable(XdgFolder kind);

// A folder found, and why it is a guess when it is one (for the log); `problem` is empty
// when the environment named it.
struct XdgLookup {
    std::string folder;
    std::string problem;
};

// `xdgHome` when it is an absolute path, else `home` with the default below it. The XDG
// rules call a relative value invalid: it would name a folder under whatever the working
// folder is. `home` is taken as given.
std::string XdgFolderFor(XdgFolder kind, std::string_view xdgHome, std::string_view home);

// The home folder: `home` when it is an absolute path; unset, empty or relative, the
// password entry's. Without one either, an empty folder and the cause.
XdgLookup HomeFolder(std::string_view home);

// What to do when HOME is unset or relative.
enum class WithoutHome {
    AskPasswordEntry, // the password entry's home; "/" + the default when there is none
    GiveNothing,      // an empty folder
};

// XdgFolderFor with this process's environment. The home folder is looked for only when
// the variable does not name the folder.
XdgLookup XdgFolderOf(XdgFolder kind, WithoutHome without = WithoutHome::AskPasswordEntry);

} // namespace sonivane
