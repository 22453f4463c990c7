/*
 * Runs argument lists through ParseCommandLine, and optionally ResolveStartPaths, for tests.
 */
#pragma once

#include "app/CommandLine.h"

#include <QByteArray>
#include <vector>

namespace sonivane::test {

inline CommandLine Parse(std::vector<QByteArray> args) {
    // The program name goes in as argv[0], so tests pass only the real arguments.
    args.insert(args.begin(), "sonivane");
    std::vector<const char*> argv;
    // These pointers point into the buffers of args, which outlive the call below.
    for (const QByteArray& a : args)
        argv.push_back(a.constData());
    return ParseCommandLine(int(argv.size()), argv.data());
}

// Parsed and resolved as main() does.
inline CommandLine Resolve(const std::vector<QByteArray>& args) {
    CommandLine cl = Parse(args);
    ResolveStartPaths(cl);
    return cl;
}

} // namespace sonivane::test
