#pragma once

#include <QLoggingCategory>
#include <QString>
#include <variant>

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
// (a later call without one stops the file). A file that is not taken (not a regular file or a new one: a
// FIFO, a device, a folder; a missing folder, no permission) is said once on stderr, and its reason given.
QString install(const QString& filePath = {});
// The file descriptor of `path` opened for appending without waiting, or why it is refused (install()).
std::variant<int, QString> openAppending(const QString& path);
// A message as its debug line shows it. Debug lines quote outside text (server messages, relay frames, stored
// values): control characters are escaped (a line break as \n), so that such text can neither start a line
// that looks like the client's own nor steer the terminal, and a text over 2000 characters is cut with its
// length noted.
QString printable(const QString& message);
} // namespace DebugLog
