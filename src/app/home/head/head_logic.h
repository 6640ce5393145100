#pragma once

#include "common/app_data.h"
#include "framework/registry.h"

#include <QPointer>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

class LoginLogic;
class SignInState;

// The header menu of the home screen: the greeting and the logout button.
class HeadLogic : public Controller
{
    Q_OBJECT
public:
    // Gives the LoginLogic the header uses: the registered one, else a new one registered for the home
    // screen.
    using LoginLogicSource = std::function<LoginLogic*()>;
    // Takes a LoginLogic from `loginLogics` now, and again whenever the one it holds goes while the home
    // screen is shown; reloads the greeting's record whenever `signInState` changes.
    HeadLogic(LoginLogicSource loginLogics, SignInState& signInState);

    // The registered LoginLogic; used for logout and to follow the signed-in flag.
    LoginLogic* loginLogic() const;
    // The record the menu shows; none until the first load finishes and after a failed one.
    const std::optional<LoginData>& userData() const { return userDataValue; }

    void onInit() override;

    // Opens the header menu (HeadMenuRequest).
    void clickHeadImage();
    // Signs out and puts the login screen in the menu's place, above the home screen.
    void logout();
    // Reloads userData, then notifies the listeners.
    QCoro::Task<> refreshUserData();

Q_SIGNALS:
    // The listeners (the open menu) redraw.
    void changed();

private:
    QCoro::Task<> loadUserData();
    void takeLoginLogic();

    LoginLogicSource loginLogicSource;
    QPointer<LoginLogic> loginLogicRef;
    std::optional<LoginData> userDataValue;
};

// The header menu over the whole window, with a transparent barrier that closes it on a click: a progress
// indicator while there is no record, else the greeting panel with the logout button. It redraws on
// HeadLogic::changed.
struct HeadMenuRequest
{
    QPointer<HeadLogic> logic;
};
