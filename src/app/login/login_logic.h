#pragma once

#include "framework/registry.h"

#include <QByteArray>
#include <QString>
#include <qcoro/qcorotask.h>

// The text of one input field, kept by a controller so that it outlives the view bound to it.
class TextController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
public:
    using QObject::QObject;

    QString text() const { return value; }
    void setText(const QString& text);
    void clear() { setText(QString()); }

Q_SIGNALS:
    void textChanged(const QString& text);

private:
    QString value;
};

class SignInState;

// Captcha, login and logout; the signed-in flag is the run's SignInState, which it raises and lowers.
class LoginLogic : public Controller
{
    Q_OBJECT
    Q_PROPERTY(QString captchaId READ captchaId NOTIFY captchaIdChanged)
    Q_PROPERTY(QString picPath READ picPath NOTIFY picPathChanged)
    Q_PROPERTY(bool isLoggedIn READ isLoggedIn NOTIFY isLoggedInChanged)
public:
    explicit LoginLogic(SignInState& signInState);

    TextController passwordController;
    TextController captchaController;

    QString captchaId() const { return captchaIdValue; }
    // A "data:image/png;base64," text or a picture URL.
    QString picPath() const { return picPathValue; }
    bool isLoggedIn() const;

    void onInit() override;

    // Fetches a new captcha; shows a hint on failure, never fails.
    QCoro::Task<> fetchCaptcha();
    // One login attempt with the fields' texts; shows a hint on failure, never fails.
    QCoro::Task<> login();
    // Forgets the token and the name in the stored record (not awaited) and lowers the signed-in flag.
    void logout();

    // The bytes of the Base64 text after the last comma; empty when that text is not valid Base64.
    static QByteArray base64ToImage(const QString& text);

Q_SIGNALS:
    void captchaIdChanged();
    void picPathChanged();
    void isLoggedInChanged();

private:
    void setIsLoggedIn(bool value);
    void failedAttempt();

    QString captchaIdValue;
    QString picPathValue;
    SignInState& signIn;
};
