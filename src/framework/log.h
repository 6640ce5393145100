#pragma once

#include <QLoggingCategory>
#include <QString>

// One category per area. Debug lines are for developers only: never a password, a token or a key half.
Q_DECLARE_LOGGING_CATEGORY(lcApp)
Q_DECLARE_LOGGING_CATEGORY(lcTheme)
Q_DECLARE_LOGGING_CATEGORY(lcStore)
Q_DECLARE_LOGGING_CATEGORY(lcPlatform)
Q_DECLARE_LOGGING_CATEGORY(lcHttp)
Q_DECLARE_LOGGING_CATEGORY(lcApi)
Q_DECLARE_LOGGING_CATEGORY(lcConfig)
Q_DECLARE_LOGGING_CATEGORY(lcLaunch)
Q_DECLARE_LOGGING_CATEGORY(lcVersion)
Q_DECLARE_LOGGING_CATEGORY(lcLogin)
Q_DECLARE_LOGGING_CATEGORY(lcRelay)
Q_DECLARE_LOGGING_CATEGORY(lcHome)
Q_DECLARE_LOGGING_CATEGORY(lcCrypto)

namespace DebugLog {
// Writes every debug line to stderr as "[category] text", and also appends it to filePath when one is given
// (a later call without one stops the file).
void install(const QString& filePath = {});
// A message as its debug line shows it. Debug lines quote outside text (server messages, relay frames, stored
// values): control characters are escaped (a line break as \n), so that such text can neither start a line
// that looks like the client's own nor steer the terminal, and a text over 2000 characters is cut with its
// length noted.
QString printable(const QString& message);
} // namespace DebugLog
