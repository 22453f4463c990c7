/*
 * Defines the five logging categories; each shows warnings and above by default, with debug and
 * info off.
 */
#include "platform/log/LogCategories.h"

Q_LOGGING_CATEGORY(lcMedia, "sonivane.media", QtWarningMsg)
Q_LOGGING_CATEGORY(lcFiles, "sonivane.files", QtWarningMsg)
Q_LOGGING_CATEGORY(lcMixer, "sonivane.mixer", QtWarningMsg)
Q_LOGGING_CATEGORY(lcSettings, "sonivane.settings", QtWarningMsg)
Q_LOGGING_CATEGORY(lcApp, "sonivane.app", QtWarningMsg)
