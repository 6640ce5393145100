#pragma once

#include <QObject>

// Whether the teacher has signed in during this run: raised by a successful login, lowered by a logout. The
// login screen's controller sets it; the header follows it to reload its greeting. One per process, made on
// first use; the controllers are handed it by whoever makes them.
class SignInState : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isSignedIn READ isSignedIn NOTIFY changed)
public:
    static SignInState& current();

    bool isSignedIn() const { return signedIn; }
    void setSignedIn(bool value);

Q_SIGNALS:
    void changed();

private:
    SignInState() = default;

    bool signedIn = false;
};
