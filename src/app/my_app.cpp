/*
 * Puts the frame into effect for the whole process: the locale first, then the toolkit's texts and
 * the theme, then the screen and dialog registrations. The launch screen opens last, because it
 * leads on to registered screens and is drawn with the theme.
 */
#include "app/my_app.h"

#include "app/launch/launch_page.h"
#include "app/routes.h"
#include "app/state.h"
#include "framework/widgets/main_window.h"
#include "framework/widgets/navigator.h"
#include "theme/theme_util.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

AppFrame MyApp::build() const
{
    return AppFrame{
        .title = QStringLiteral("Quorvane"),
        .theme = chosenTheme.theme(),
        .locale = QStringLiteral("zh"),
        .supportedLocales = {QStringLiteral("en"), QStringLiteral("zh")},
        .translations = &message(),
    };
}

void MyApp::start(MainWindow& window) const
{
    const AppFrame frame = build();
    QLocale::setDefault(QLocale(frame.locale));
    // The toolkit's own controls (context menus, dialog buttons) speak the frame's language.
    auto* toolkitTranslations = new QTranslator(qApp);
    // When no matching file loads, nothing is installed and Qt's built-in English texts remain.
    if (toolkitTranslations->load(QLocale(frame.locale), QStringLiteral("qtbase"), QStringLiteral("_"),
                                  QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(toolkitTranslations);
    ThemeUtil::apply(*qApp, frame.theme);
    Routes::registerScreens();
    Routes::registerDialogs();
    window.navigator().replaceAll<LaunchPage>();
}
