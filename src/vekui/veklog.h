// The device library's log channel ("vekui"): debug lines ">> " for writes and
// "<< " for replies, info lines for the searches.
#pragma once

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(vekLog)
