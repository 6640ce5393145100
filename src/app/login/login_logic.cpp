#include "app/login/login_logic.h"

#include "api/user_api.h"
#include "base/failure.h"
#include "base/json_members.h"
#include "common/app_data.h"
#include "common/sign_in_state.h"
#include "ex/ex_hint.h"
#include "framework/detached.h"
#include "framework/log.h"
#include "framework/shell.h"

#include <QPointer>

namespace {
// The logout modifier: the class's code and id and the theme stay for the next login.
QCoro::Task<> forgetAccount()
{
    try {
        QCoro::Task<> saving = LoginData::easySave([](LoginData& record) {
            record.token.clear();
            record.user.clear();
        });
        co_await std::move(saving);
    } catch (const std::exception& error) {
        qCDebug(lcLogin).noquote() << QStringLiteral("logout could not update the login data: ") +
                                          failureText(error);
    }
}
} // namespace

void TextController::setText(const QString& text)
{
    if (text == value)
        return;
    value = text;
    Q_EMIT textChanged(value);
}

LoginLogic::LoginLogic(SignInState& signInState) : signIn(signInState)
{
    connect(&signIn, &SignInState::changed, this, &LoginLogic::isLoggedInChanged);
    passwordController.setObjectName(QStringLiteral("passwordController"));
    captchaController.setObjectName(QStringLiteral("captchaController"));
}

void LoginLogic::onInit()
{
    startDetached(lcLogin, fetchCaptcha());
}

QCoro::Task<> LoginLogic::fetchCaptcha()
{
    QPointer<LoginLogic> self(this);
    try {
        const Json data = co_await UserApi::captcha();
        if (!self)
            co_return;
        const QString id = JsonMembers::requiredText(data, "captchaId");
        if (id.isEmpty()) {
            ExHint::toHint(QStringLiteral("获取验证码失败"));
            co_return;
        }
        const QString picture = JsonMembers::requiredText(data, "picPath");
        // Both change together, so the picture always belongs to the id sent with the next login.
        captchaIdValue = id;
        Q_EMIT captchaIdChanged();
        picPathValue = picture;
        Q_EMIT picPathChanged();
    } catch (const std::exception& error) {
        qCDebug(lcLogin).noquote() << QStringLiteral("fetchCaptcha failed: ") + failureText(error);
        ExHint::toHint(networkFailureHint(error));
    }
}

QCoro::Task<> LoginLogic::login()
{
    const QString password = passwordController.text();
    const QString captcha = captchaController.text();
    if (password.isEmpty()) {
        ExHint::toHint(QStringLiteral("密码不能为空"));
        co_return;
    }
    if (captcha.isEmpty()) {
        ExHint::toHint(QStringLiteral("验证码不能为空"));
        co_return;
    }

    QPointer<LoginLogic> self(this);
    Json params = Json::object();
    params["password"] = toStd(password);
    params["captcha"] = toStd(captcha);
    params["captchaId"] = toStd(captchaIdValue);
    try {
        const Json data = co_await UserApi::login(params);
        const QString token = JsonMembers::requiredText(data, "token");
        if (token.isEmpty()) {
            if (self)
                self->failedAttempt();
            ExHint::toHint(QStringLiteral("登录失败"));
            co_return;
        }
        const Json& user = JsonMembers::required(data, "user");
        const QString userName = JsonMembers::requiredText(user, "userName");
        const QString examCode = JsonMembers::requiredText(user, "examCode");
        // The class id travels as the user's "email".
        const qint64 classId = JsonMembers::requiredDecimalId(user, "email");
        // Started outside the co_await expression: g++ 12 destroys a temporary argument there twice.
        QCoro::Task<> saving = LoginData::easySave([token, userName, examCode, classId](LoginData& record) {
            record.token = token;
            record.user = userName;
            record.examCode = examCode;
            record.id = classId;
        });
        co_await std::move(saving);
        if (!self)
            co_return;
        setIsLoggedIn(true);
        Shell::replaceScreen(Screens::home);
    } catch (const std::exception& error) {
        if (self)
            self->failedAttempt();
        // A wrong clock fails every try: the hint names it instead of the TLS text.
        ExHint::toHint(isWrongClock(error) ? clockHintText
                                           : QStringLiteral("登录失败：") + failureText(error));
    }
}

void LoginLogic::failedAttempt()
{
    // A captcha answers one attempt: the next one needs a new picture. The password stays.
    captchaController.clear();
    startDetached(lcLogin, fetchCaptcha());
}

void LoginLogic::logout()
{
    // Not awaited: the login screen may show before the record has lost its token.
    startDetached(lcLogin, forgetAccount());
    setIsLoggedIn(false);
}

bool LoginLogic::isLoggedIn() const
{
    return signIn.isSignedIn();
}

void LoginLogic::setIsLoggedIn(bool value)
{
    signIn.setSignedIn(value);
}

QByteArray LoginLogic::base64ToImage(const QString& text)
{
    const QString encoded = text.mid(text.lastIndexOf(QLatin1Char(',')) + 1);
    auto decoded =
        QByteArray::fromBase64Encoding(encoded.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    return decoded ? *decoded : QByteArray();
}
