/*
 * Points this process at the sound server ctest allocated it by rewriting the environment before
 * anything reads it. Variable reads one variable, IdOf pulls the number after "id:" out of an
 * allocation, and UseAllocatedServer joins that number to the rig's base folder and then drops the
 * allocation variables.
 */
#include "support/RigSlot.h"

#include <cctype>
#include <cstdlib>
#include <string>

namespace sonivane::test {

namespace {

// An unset variable reads as empty, so unset and empty are treated alike.
std::string Variable(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    return value ? value : "";
}

// "id:3,slots:1" -> "3"
std::string IdOf(const std::string& allocation) {
    const std::string key = "id:";
    const auto start = allocation.find(key);
    if (start == std::string::npos)
        return {};
    const auto from = start + key.size();
    // With no comma after the id, find gives npos and substr keeps the rest: "slots:1,id:12" gives
    // "12".
    return allocation.substr(from, allocation.find(',', from) - from);
}

} // namespace

void UseAllocatedServer() {
    const std::string base = Variable("SONIVANE_RIG_BASE");
    const std::string kind = Variable("CTEST_RESOURCE_GROUP_0");
    if (!base.empty() && !kind.empty()) {
        std::string upper = kind;
        for (char& c : upper)
            c = char(std::toupper(static_cast<unsigned char>(c)));
        // The kind names the variable that holds the allocation: "pipewire" reads
        // CTEST_RESOURCE_GROUP_0_PIPEWIRE.
        const std::string id = IdOf(Variable("CTEST_RESOURCE_GROUP_0_" + upper));
        if (!id.empty()) {
            const std::string dir = base + "/" + id;
            ::setenv("PULSE_SERVER", ("unix:" + dir + "/native").c_str(), 1);
            ::setenv("HOME", (dir + "/home").c_str(), 1);
            ::setenv("XDG_RUNTIME_DIR", (dir + "/runtime").c_str(), 1);
        }
    }
    ::unsetenv("CTEST_RESOURCE_GROUP_COUNT");
    ::unsetenv("CTEST_RESOURCE_GROUP_0");
    ::unsetenv("SONIVANE_RIG_BASE");
}

} // namespace sonivane::test
