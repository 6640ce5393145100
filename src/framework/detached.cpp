/*
 * Logs, as a warning, an exception that escaped a detached task.
 */
#include "framework/detached.h"

void Detached::logEscaped(LogCategory category, const QString& text)
{
    qCWarning(category).noquote() << QStringLiteral("a task started without waiting failed: ") + text;
}
