#pragma once

// The careful file system steps beneath ShellFileOperation and FileOpUndo, in one
// include: every step returns a FileResult whose message names the file and the cause.
#include "platform/files/FileCopy.h"
#include "platform/files/FileError.h"
#include "platform/files/Folders.h"
#include "platform/files/SafeRename.h"
#include "platform/files/TemporaryFiles.h"
