#pragma once

#include <QLoggingCategory>

// Warnings are on and debug output is off unless QT_LOGGING_RULES says otherwise,
// e.g. QT_LOGGING_RULES="sonivane.*.debug=true".
Q_DECLARE_LOGGING_CATEGORY(lcMedia)    // sonivane.media: sound device, server, decoding
Q_DECLARE_LOGGING_CATEGORY(lcFiles)    // sonivane.files: file operations, the trash
Q_DECLARE_LOGGING_CATEGORY(lcMixer)    // sonivane.mixer: the mixer and its server
Q_DECLARE_LOGGING_CATEGORY(lcSettings) // sonivane.settings: where the settings live, saving
Q_DECLARE_LOGGING_CATEGORY(lcApp)      // sonivane.app: the program's start and end
