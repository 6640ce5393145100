/*
 * Prepares one process for many fuzz inputs: the initializer points the home and configuration
 * paths into a temporary folder, creates the application object and makes the clock virtual. The
 * helpers then turn raw input into byte arrays or scratch files and drive coroutines to their end,
 * sharing that folder and that clock.
 */
#include "harness_support.h"

#include "framework/clock.h"

#include <QCoreApplication>
#include <QDir>
#include <QLoggingCategory>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <cstdlib>
#include <memory>

using namespace std::chrono_literals;

namespace {
QTemporaryDir& home()
{
    // Made on first use and kept for the process, so the environment variables and the scratch
    // paths name the same folder.
    static QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/quorvane-fuzz-XXXXXX"));
    return folder;
}

void discard(QtMsgType, const QMessageLogContext&, const QString&) {}

// Taking both parameters by value keeps the task and the flag alive in the coroutine frame while
// it is suspended.
QCoro::Task<> finish(QCoro::Task<> task, std::shared_ptr<bool> done)
{
    try {
        co_await std::move(task);
    } catch (const std::exception&) {
    }
    *done = true;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    const QString path = home().path();
    qputenv("HOME", QFile::encodeName(path));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(path + QStringLiteral("/config")));
    qputenv("XDG_DATA_HOME", QFile::encodeName(path + QStringLiteral("/data")));
    qputenv("QUORVANE_SECRET_BACKEND", "file");
    QStandardPaths::setTestModeEnabled(true);
    // QCoreApplication keeps a reference to argc, so it gets the caller's variable and not a local
    // copy.
    static QCoreApplication app(*argc, *argv);
    Clock::instance().setVirtual(true);
    QLoggingCategory::setFilterRules(QStringLiteral("quorvane.*.debug=true"));
    qInstallMessageHandler(discard);
    return 0;
}

QByteArray HarnessSupport::bytes(const std::uint8_t* data, std::size_t size)
{
    return QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
}

QString HarnessSupport::scratchPath(const QString& name)
{
    return home().filePath(name);
}

QString HarnessSupport::writeScratch(const QString& name, const QByteArray& bytes)
{
    const QString path = scratchPath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        std::abort();
    return path;
}

void HarnessSupport::settle(QCoro::Task<> task)
{
    auto done = std::make_shared<bool>(false);
    // A task that never suspends has set the flag when this returns, and the loop does nothing;
    // otherwise it gets up to 600 one-second steps, ten virtual minutes.
    finish(std::move(task), done);
    // No task of the client waits longer than a few virtual minutes.
    for (int second = 0; !*done && second < 600; ++second)
        Clock::instance().advance(1s);
    if (!*done)
        std::abort();
}
