#include "app/app_icon.h"
#include "app/my_app.h"
#include "app/state.h"
#include "base/failure.h"
#include "base/network.h"
#include "base/settings.h"
#include "common/app_data.h"
#include "common/network_proxy.h"
#include "component/messages.h"
#include "framework/detached.h"
#include "framework/log.h"
#include "framework/widgets/first_frame.h"
#include "framework/widgets/main_window.h"
#include "framework/window_fit.h"
#include "platform/crash_report.h"
#include "platform/process_clock.h"
#include "platform/program_arguments.h"
#include "quorvane_version.h"
#include "services/config_service.h"
#include "theme/app_fonts.h"
#include "theme/my_theme.h"

#include <QApplication>
#include <QScreen>
#include <cstdio>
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
            if (const QString unread = Network::unreadableCaCertsFile(); !unread.isEmpty())
                qCWarning(lcHttp).noquote() << "no CA certificates read from" << unread;
            // The bundled faces (5 MB) come after the first frame but before the screens that use them: the
            // timer's, and on Windows the text face that the font list names.
            AppFonts::load();
            startDetached(lcConfig, ConfigService::initialize());
        });
}
} // namespace

int main(int argc, char** argv)
{
    // Before the application object, which needs a display: --help and --version answer in a terminal too.
    const InstallationSettings::CommandLine commandLine =
        InstallationSettings::parseCommandLine(ProgramArguments::read(argc, argv));
    if (!commandLine.run) {
        std::fputs(commandLine.reply.toLocal8Bit().constData(), commandLine.exitCode == 0 ? stdout : stderr);
        return commandLine.exitCode;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quorvane"));
    QApplication::setOrganizationName(QStringLiteral("Quorvane"));
    QApplication::setApplicationVersion(QStringLiteral(QUORVANE_VERSION));
    // The desktop entry the window belongs to, for the desktop's task list and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral(QUORVANE_APP_ID));
    // The icon of every window the program opens.
    QApplication::setWindowIcon(AppIcon::make());
    InstallationSettings::current() =
        InstallationSettings::load(commandLine.options, InstallationSettings::configFile());
    if (const QString refusal = InstallationSettings::current().startRefusal(); !refusal.isEmpty()) {
        std::fputs(QStringLiteral("%1\nTry 'quorvane --help'.\n").arg(refusal).toLocal8Bit().constData(),
                   stderr);
        return 2;
    }
    DebugLog::install(InstallationSettings::current().logFile);
    CrashReport::install(InstallationSettings::current().logFile);
    if (const QString crashFolder = CrashReport::folder(); !crashFolder.isEmpty())
        qCDebug(lcApp).noquote() << "Crash reports go to" << crashFolder;
    for (const QString& problem : std::as_const(InstallationSettings::current().problems))
        qCWarning(lcApp).noquote() << problem;
    if (const auto proxy = NetworkProxy::parseSetting(InstallationSettings::current().proxy);
        proxy.kind == NetworkProxy::Setting::Kind::Invalid)
        qCWarning(lcHttp).noquote() << QStringLiteral("proxy setting names no proxy (%1); the system's proxy "
                                                      "configuration is used")
                                           .arg(proxy.problem);
    NetworkProxy::install();

    // Decided before the first window, which the toolkit's scale factor and the zoom must come before.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        WindowFit::prepare(*screen, MainWindow::fixedSize);
    startDetached(lcApp, startUp(app));
    return QApplication::exec();
}
