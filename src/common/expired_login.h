#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <qcoro/qcorotask.h>

namespace ExpiredLogin {
// The hint of every expired-login sign-out.
inline const QString hintText = QStringLiteral("登录已失效，需重新登录");

enum class LoginScreen
{
    PushOnTop,  // above the screens that are open (the HTTP client, the practice run)
    ReplaceAll, // in place of every route (the relay's refusal)
};

// The one sign-out after an expired login: the hint, the stored record cleared (not awaited), one second on
// the clock, then the login screen. When `owner` is given and goes during that second, no screen is opened.
QCoro::Task<> signOut(LoginScreen opening, QPointer<QObject> owner = {});
} // namespace ExpiredLogin
