// The server a test process takes from ctest's allocation.
#include "support/RigSlot.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <string>

namespace sonivane::test {
namespace {

// Every variable UseAllocatedServer reads or writes, so that each case starts with all of them
// unset and none comes in from the environment the test binary was started in.
const char* const kVariables[] = {"PULSE_SERVER",
                                  "HOME",
                                  "XDG_RUNTIME_DIR",
                                  "SONIVANE_RIG_BASE",
                                  "CTEST_RESOURCE_GROUP_COUNT",
                                  "CTEST_RESOURCE_GROUP_0",
                                  "CTEST_RESOURCE_GROUP_0_PULSE",
                                  "CTEST_RESOURCE_GROUP_0_PIPEWIRE"};

// Unset gives nullopt and set-but-empty gives an empty string, so the checks below can tell a
// removed variable from a blank one.
std::optional<std::string> Get(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

// Sets the given variables (and clears the others of the list) for one case, and puts
// this process's own environment back afterwards.
class RigSlotTest : public ::testing::Test {
protected:
    // Records each listed variable's value, or its absence, in saved_ before clearing it.
    void SetUp() override {
        for (const char* name : kVariables) {
            saved_[name] = Get(name);
            ::unsetenv(name);
        }
    }
    // Sets back every recorded value and unsets every name that was unset when it was recorded.
    void TearDown() override {
        for (const auto& [name, value] : saved_) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }
    // Overwrites each named variable; names not in the map are left as they are.
    static void Set(const std::map<std::string, std::string>& variables) {
        for (const auto& [name, value] : variables)
            ::setenv(name.c_str(), value.c_str(), 1);
    }

    std::map<std::string, std::optional<std::string>> saved_;
};

// One row of the table: the environment given before the call, and where the process should end
// up.
struct Case {
    const char* what;
    std::map<std::string, std::string> given;
    const char* folder; // the server's folder the process is pointed at; null: unchanged
};

TEST_F(RigSlotTest, TheAllocatedServerIsTakenAndTheAllocationRemoved) {
    // The first two cases read the id from either position in the allocation and upper-case the
    // kind into the variable's name; the last three must leave the server unchanged, for a missing
    // kind, a missing base and a missing id in turn.
    const Case cases[] = {
        {"a PulseAudio server",
         {{"SONIVANE_RIG_BASE", "/b/rig"},
          {"CTEST_RESOURCE_GROUP_COUNT", "1"},
          {"CTEST_RESOURCE_GROUP_0", "pulse"},
          {"CTEST_RESOURCE_GROUP_0_PULSE", "id:3,slots:1"}},
         "/b/rig/3"},
        {"a PipeWire server, the id last",
         {{"SONIVANE_RIG_BASE", "/b/rig-pipewire"},
          {"CTEST_RESOURCE_GROUP_COUNT", "1"},
          {"CTEST_RESOURCE_GROUP_0", "pipewire"},
          {"CTEST_RESOURCE_GROUP_0_PIPEWIRE", "slots:1,id:12"}},
         "/b/rig-pipewire/12"},
        {"no allocation: ctest run without the resource file",
         {{"SONIVANE_RIG_BASE", "/b/rig"}},
         nullptr},
        {"an allocation for a test that needs no server", // the base comes with the rig
         {{"CTEST_RESOURCE_GROUP_COUNT", "1"},
          {"CTEST_RESOURCE_GROUP_0", "pulse"},
          {"CTEST_RESOURCE_GROUP_0_PULSE", "id:1,slots:1"}},
         nullptr},
        {"an allocation without an id",
         {{"SONIVANE_RIG_BASE", "/b/rig"},
          {"CTEST_RESOURCE_GROUP_COUNT", "1"},
          {"CTEST_RESOURCE_GROUP_0", "pulse"},
          {"CTEST_RESOURCE_GROUP_0_PULSE", "slots:1"}},
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The fixture's own steps run around each case, so each case starts with the listed
        // variables cleared.
        SetUp();
        // A server the process already names, which must survive whenever the allocation cannot be
        // used.
        Set({{"PULSE_SERVER", "unix:/given/native"},
             {"HOME", "/given/home"},
             {"XDG_RUNTIME_DIR", "/given/runtime"}});
        Set(c.given);
        UseAllocatedServer();
        // With a null folder the expected values are those set just above, so nothing may have
        // changed; the first case instead expects "unix:/b/rig/3/native", "/b/rig/3/home" and
        // "/b/rig/3/runtime".
        const std::string folder = c.folder ? c.folder : "/given";
        EXPECT_EQ(Get("PULSE_SERVER"), "unix:" + folder + "/native");
        EXPECT_EQ(Get("HOME"), folder + "/home");
        EXPECT_EQ(Get("XDG_RUNTIME_DIR"), folder + "/runtime");
        // A child test started from here keeps the server its parent names.
        EXPECT_EQ(Get("CTEST_RESOURCE_GROUP_COUNT"), std::nullopt);
        EXPECT_EQ(Get("CTEST_RESOURCE_GROUP_0"), std::nullopt);
        EXPECT_EQ(Get("SONIVANE_RIG_BASE"), std::nullopt);
        TearDown();
    }
}

} // namespace
} // namespace sonivane::test
