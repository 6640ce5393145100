// The relay's text frames as the link controller handles them: the bounded decode, the debug lines, and every
// message kind (status, unit choice, timer, confirmation, the sign-out on a login error).
#include "harness_support.h"

#include "app/home/home_logic.h"
#include "framework/clock.h"

using namespace std::chrono_literals;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    HomeLogic logic;
    logic.handleRelayText(QString::fromUtf8(HarnessSupport::bytes(data, size)));
    // A sign-out waits one second before it opens the login screen.
    Clock::instance().advance(2s);
    return 0;
}
