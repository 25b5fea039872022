/*
 * Defines the log channel; debug lines stay off unless logging rules enable them.
 */
#include "vekui/veklog.h"

Q_LOGGING_CATEGORY(vekLog, "vekui", QtInfoMsg)
