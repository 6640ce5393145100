#include "app/my_app.h"
#include "common/app_data.h"
#include "common/failure.h"
#include "common/settings.h"
#include "component/messages.h"
#include "framework/detached.h"
#include "framework/log.h"
#include "framework/widgets/first_frame.h"
#include "framework/widgets/main_window.h"
#include "platform/process_clock.h"
#include "services/config_service.h"
#include "state.h"
#include "theme/my_theme.h"

#include <QApplication>
#include <qcoro/qcorotask.h>

namespace {
QCoro::Task<> startUp(QApplication& app)
{
    // Only the theme is needed now: the token stays protected until a request needs it.
    const MyTheme& theme = chooseTheme(LoginData::readWithoutToken().themeName);
    try {
        co_await message().init();
    } catch (const std::exception& error) {
        // The tables are part of the installation: without them there is no window.
        qCCritical(lcApp).noquote() << failureText(error);
        app.exit(1);
        co_return;
    }
    const MyApp frame(theme);
    auto* window = new MainWindow(frame.build().title);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->applyWindowOptions();
    frame.start(*window);
    // The settings request (TLS roots, the network) waits until the user sees the window.
    FirstFrame::whenPainted(
        window, window, [] {
            if (const auto elapsed = ProcessClock::sinceStart())
                qCDebug(lcApp).noquote()
                    << QStringLiteral("First frame %1 ms after the process started").arg(elapsed->count());
            startDetached(lcConfig, ConfigService::initialize());
        });
}
} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quorvane"));
    QApplication::setOrganizationName(QStringLiteral("Quorvane"));
    QApplication::setApplicationVersion(QStringLiteral(QUORVANE_VERSION));
    InstallationSettings::current() =
        InstallationSettings::load(QApplication::arguments(), QApplication::applicationDirPath());
    DebugLog::install(InstallationSettings::current().logFile);

    startDetached(lcApp, startUp(app));
    return QApplication::exec();
}
