#pragma once

#include "base/failure.h"

#include <QTest>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <type_traits>
#include <variant>

// Runs a coroutine to its end inside a test without QCoro::waitFor (which hangs when the task throws):
// the outcome records the value or the failure's text.
template <class T> struct TaskOutcome
{
    using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
    std::optional<Value> value;
    std::optional<QString> failure;
    bool done = false;

    // Waits for real events (network) until the task ends; false when it did not end in time.
    bool wait(int milliseconds = 15000) const
    {
        return QTest::qWaitFor([this] { return done; }, milliseconds);
    }
};

namespace TaskRunner {
template <class T> QCoro::Task<> capture(QCoro::Task<T> task, std::shared_ptr<TaskOutcome<T>> outcome)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            outcome->value = std::monostate{};
        } else {
            outcome->value = co_await std::move(task);
        }
    } catch (const std::exception& error) {
        outcome->failure = failureText(error);
    }
    outcome->done = true;
}
} // namespace TaskRunner

template <class T> std::shared_ptr<TaskOutcome<T>> startTask(QCoro::Task<T> task)
{
    auto outcome = std::make_shared<TaskOutcome<T>>();
    TaskRunner::capture(std::move(task), outcome);
    return outcome;
}
