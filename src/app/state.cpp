/*
 * Gives each caller the same object, built on first use.
 */
#include "app/state.h"

#include "component/messages.h"

Messages& message()
{
    static Messages instance;
    return instance;
}
