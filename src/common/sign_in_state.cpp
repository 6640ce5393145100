#include "common/sign_in_state.h"

SignInState& SignInState::current()
{
    // Never destroyed: it lives as long as the process, and holds no resource.
    static SignInState* state = new SignInState;
    return *state;
}

void SignInState::setSignedIn(bool value)
{
    if (signedIn == value)
        return;
    signedIn = value;
    Q_EMIT changed();
}
