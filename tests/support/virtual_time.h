#pragma once

#include "framework/clock.h"

#include <QTest>
#include <chrono>

namespace VirtualTime {
// Moves the virtual clock; the timers due on the way fire before it returns.
inline void advance(std::chrono::milliseconds by)
{
    Clock::instance().advance(by);
}

// Moves the virtual clock in steps while real events (network) run between them, until `done` holds.
template <class Predicate>
bool advanceUntil(Predicate done, std::chrono::milliseconds step = std::chrono::milliseconds(50),
                  int steps = 300)
{
    for (int i = 0; i < steps; ++i) {
        if (QTest::qWaitFor(done, 10))
            return true;
        advance(step);
    }
    return done();
}
} // namespace VirtualTime
