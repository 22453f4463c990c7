#pragma once

#include "platform/files/FileError.h"

#include <QByteArray>

namespace sonivane {

// The hidden names under which files are written before they get their own, and the
// partial copies that a killed run leaves.

// How many names TemporaryName is asked for before a folder counts as crowded.
constexpr int kTemporaryNameTries = 100;

// A hidden name in folder that nothing bears yet (not reserved: the caller creates it
// with O_EXCL or retries on EEXIST): ".sonivane-<16 hex digits><suffix>". Partial copies
// use the suffix ".part" (see IsPartialCopyName); a file renamed through a temporary name
// uses another, so that a stale-copy sweep never takes a user's file for debris.
QByteArray TemporaryName(const QByteArray& folder, const char* suffix = ".part");

// True for a name that CopyThroughTemporary gives its partial copy.
bool IsPartialCopyName(const QByteArray& name);

// A new partial copy in folder: its path and its descriptor, open for writing and
// flock'ed (where the file system has locks) until it is closed.
struct PartialCopy {
    QByteArray path;
    int fd = -1; // the caller owns it
};
FileResultOf<PartialCopy> CreatePartialCopy(const QByteArray& folder);

// Removes partial copies that a killed run left in folder: regular files named as ours
// that no process holds locked (a copy in progress keeps its flock). Every other entry
// stays. Returns how many were removed.
int RemoveStalePartialCopies(const QByteArray& folder);

} // namespace sonivane
