/*
 * Opens a home session on a bare label in place of the real page. The route's widget owns a
 * HomePageState and initialises it on construction; open then looks up HomeLogic in the Registry
 * and waits for its link.
 */
#include "support/widgets/home_session.h"

#include "app/home/home_logic.h"
#include "app/home/home_page_logic.h"
#include "framework/registry.h"
#include "framework/widgets/main_window.h"
#include "framework/widgets/navigator.h"
#include "framework/widgets/toast_overlay.h"
#include "support/widgets/window_fixture.h"

#include <QLabel>
#include <memory>

namespace {
// The home screen's controller wiring under a plain widget: it lives and goes with the route, as the screen's
// own state does.
class HomeStandIn : public QLabel
{
public:
    HomeStandIn() : pageState(std::make_unique<HomePageState>()) { pageState->initState(); }

private:
    std::unique_ptr<HomePageState> pageState;
};
} // namespace

HomeLogic* HomeSession::open(WindowFixture& fixture, bool withExaminee)
{
    fixture.window().navigator().push(QStringLiteral("HomeScreen"), [] { return new HomeStandIn; });
    fixture.window().show();
    HomeLogic* home = Registry::instance().find<HomeLogic>();
    // A missing controller and a failed wait both give null. The toast text goes in as a callback,
    // so it is read when called, not now.
    if (!home || !waitForLink(fixture, home, withExaminee,
                              [&fixture] { return fixture.window().toasts().shownText(); }))
        return nullptr;
    return home;
}

QWidget* HomeSession::shown(const QWidget& window, const QString& objectName)
{
    // Hidden widgets may share the name, so the search goes on past them.
    for (QWidget* widget : window.findChildren<QWidget*>(objectName))
        if (widget->isVisible())
            return widget;
    return nullptr;
}
