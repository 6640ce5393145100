#include "app/my_app.h"
#include "common/app_data.h"
#include "common/failure.h"
#include "common/settings.h"
#include "component/messages.h"
#include "framework/detached.h"
#include "framework/log.h"
#include "framework/widgets/main_window.h"
#include "services/config_service.h"
#include "state.h"
#include "theme/my_theme.h"

#include <QApplication>
#include <qcoro/qcorotask.h>

namespace {
QCoro::Task<> startUp(QApplication& app)
{
    const LoginData record = co_await LoginData::read();
    const MyTheme& theme = chooseTheme(record.themeName);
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
    startDetached(lcConfig, ConfigService::initialize());
    frame.start(*window);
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
