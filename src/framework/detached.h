#pragma once

#include <QLoggingCategory>
#include <QString>
#include <exception>
#include <qcoro/qcorotask.h>

// The logging category functions that Q_DECLARE_LOGGING_CATEGORY declares (lcHome, lcLogin, ...).
using LogCategory = const QLoggingCategory& (*)();

namespace Detached {
void logEscaped(LogCategory category, const QString& text);

template <class T> QCoro::Task<> guard(LogCategory category, QCoro::Task<T> task)
{
    try {
        co_await std::move(task);
    } catch (const std::exception& error) {
        logEscaped(category, QString::fromUtf8(error.what()));
    } catch (...) {
        logEscaped(category, QStringLiteral("an exception of unknown type"));
    }
}
} // namespace Detached

// Starts a task that nobody awaits. An exception escaping it would otherwise vanish with the task: it is
// written to the debug log under `category`.
//     startDetached(lcHome, refreshUserData());
template <class T> void startDetached(LogCategory category, QCoro::Task<T> task)
{
    Detached::guard(category, std::move(task));
}
