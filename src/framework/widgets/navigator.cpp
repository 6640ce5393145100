/*
 * Keeps a stack of routes, each a screen or a dialog layer, as children of one host widget.
 * Opening runs a factory, appends the route, lets restack() decide what is visible and then moves
 * the focus inside. Closing goes through removeRouteAt(), which takes the route off, restores the
 * focus below and emits routeRemoved, the signal waitClosed() waits for. Callers hold route ids,
 * since indexes shift as routes go. Factories for screens and dialog kinds sit in process-wide
 * tables that must be filled before a lookup by name or type can succeed.
 */
#include "framework/widgets/navigator.h"

#include "framework/log.h"
#include "framework/widgets/accessibility.h"

#include <QApplication>
#include <QHash>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <qcoro/qcorosignal.h>
#include <unordered_map>

namespace {
// The navigator built last wins, and the QPointer turns null when that one is destroyed.
QPointer<Navigator> currentNavigator;

QHash<QString, Navigator::Factory>& screenFactories()
{
    // Built on first use, so a registration that runs during static initialisation still finds a
    // table.
    static QHash<QString, Navigator::Factory> factories;
    return factories;
}

// The controls under root that Tab reaches, in the window's tab order.
QList<QWidget*> tabStops(const QWidget* root)
{
    QList<QWidget*> stops;
    QWidget* window = root->window();
    // The focus chain is a ring, so the walk ends when it comes back to the window. Visibility is
    // asked relative to root, which lets the answer hold even while root itself is hidden.
    for (QWidget* widget = window->nextInFocusChain(); widget && widget != window;
         widget = widget->nextInFocusChain())
        if (root->isAncestorOf(widget) && (widget->focusPolicy() & Qt::TabFocus) == Qt::TabFocus &&
            widget->isEnabled() && widget->isVisibleTo(root) && !widget->focusProxy())
            stops.append(widget);
    return stops;
}

// Into a route that has just come to the top: the control it chose itself, else its first tab stop.
bool focusInto(QWidget* root)
{
    // QWidget::focusWidget() remembers the child that last had setFocus() called on it, even while
    // the focus is elsewhere. That memory brings the focus back to the same control when a route
    // is uncovered.
    QWidget* chosen = root->focusWidget();
    if (!chosen || chosen == root || !chosen->isEnabled() || !chosen->isVisibleTo(root)) {
        const QList<QWidget*> stops = tabStops(root);
        chosen = stops.isEmpty() ? nullptr : stops.first();
    }
    if (!chosen)
        return false;
    chosen->setFocus(Qt::OtherFocusReason);
    return true;
}

struct DialogKind
{
    Navigator::KindFactory factory;
    DialogOptions options;
};

std::unordered_map<std::type_index, DialogKind>& dialogKinds()
{
    static std::unordered_map<std::type_index, DialogKind> kinds;
    return kinds;
}

// Covers the window: paints the barrier, places the dialog content, closes on a barrier click or Escape.
// For a screen reader it is the dialog, named by its content.
class DialogLayer : public QWidget
{
public:
    DialogLayer(QWidget* host, const DialogOptions& options, std::function<void()> close)
        : QWidget(host), options(options), close(std::move(close))
    {
        setObjectName(QStringLiteral("dialogBarrier"));
        setFocusPolicy(Qt::StrongFocus);
        Accessibility::setRole(this, QAccessible::Dialog);
    }

    void setContent(QWidget* widget)
    {
        content = widget;
        nameAfterContent();
        content->installEventFilter(this);
        // setParent() hides the widget, so show() has to come after it.
        content->setParent(this);
        content->show();
        place();
    }

    void focusContent()
    {
        // With no usable control in the content the layer takes the focus itself, so that Escape
        // still reaches keyPressEvent().
        if (!content || !focusInto(content))
            setFocus(Qt::OtherFocusReason);
    }

    void place()
    {
        if (!content)
            return;
        content->adjustSize();
        const QRect area = rect().marginsRemoved(options.margins);
        // The hint is raised to the minimum, then cut to the area: a hint of 500 by 300 with a
        // minimum of 400 by 350 gives 500 by 350 where there is room.
        QSize size = content->sizeHint().expandedTo(content->minimumSize()).boundedTo(area.size());
        // Equal limits mean a fixed size, which is kept even when it is larger than the area.
        if (content->minimumSize() == content->maximumSize())
            size = content->minimumSize();
        QPoint topLeft;
        const Qt::Alignment h = options.alignment & Qt::AlignHorizontal_Mask;
        const Qt::Alignment v = options.alignment & Qt::AlignVertical_Mask;
        // QRect::right() is the last column inside, hence the + 1: an area from 0 to 999 and a
        // width of 200 give 999 - 200 + 1 = 800.
        topLeft.setX(h & Qt::AlignLeft    ? area.left()
                     : h & Qt::AlignRight ? area.right() - size.width() + 1
                                          : area.left() + (area.width() - size.width()) / 2);
        topLeft.setY(v & Qt::AlignTop      ? area.top()
                     : v & Qt::AlignBottom ? area.bottom() - size.height() + 1
                                           : area.top() + (area.height() - size.height()) / 2);
        content->setGeometry(QRect(topLeft, size));
    }

protected:
    // A content whose title changes while it is shown (a waiting text) renames the dialog, which the
    // reader is told.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == content && event->type() == QEvent::WindowTitleChange)
            nameAfterContent();
        return QWidget::eventFilter(watched, event);
    }
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), options.barrierColor);
    }
    void resizeEvent(QResizeEvent*) override { place(); }
    void mousePressEvent(QMouseEvent* event) override
    {
        // A click that the content ignores is passed up to this layer as well, so the position
        // decides whether the barrier was hit.
        if (options.barrierDismissible && content &&
            !content->geometry().contains(event->position().toPoint()))
            close();
    }
    void keyPressEvent(QKeyEvent* event) override
    {
        if (event->key() == Qt::Key_Escape && options.closeOnEscape)
            close();
        else
            event->accept(); // a modal dialog keeps every key away from the screen below
    }
    // Tab and Backtab go round the dialog's own controls; the screen below is out of reach while it is open.
    bool focusNextPrevChild(bool next) override
    {
        // QWidget's own version hands the request up through the parents, which is how Tab on a
        // control inside the content arrives here.
        const QList<QWidget*> stops = content ? tabStops(content) : QList<QWidget*>();
        if (stops.isEmpty()) {
            setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return true;
        }
        const qsizetype at = stops.indexOf(QApplication::focusWidget());
        // Adding the size keeps the index from going negative: with 3 stops, Backtab from 0 gives
        // (0 - 1 + 3) % 3 = 2. When the focus is on none of them, Tab starts at the first and
        // Backtab at the last.
        const qsizetype to =
            at < 0 ? (next ? 0 : stops.size() - 1) : (at + (next ? 1 : -1) + stops.size()) % stops.size();
        stops.at(to)->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
        return true;
    }

private:
    void nameAfterContent()
    {
        setAccessibleName(content->accessibleName().isEmpty() ? content->windowTitle()
                                                              : content->accessibleName());
    }

    DialogOptions options;
    std::function<void()> close;
    QPointer<QWidget> content;
};
} // namespace

Navigator::Navigator(QWidget* host) : QObject(host), hostWidget(host)
{
    hostWidget->installEventFilter(this);
    currentNavigator = this;
}

Navigator::~Navigator()
{
    // The widgets are children of the host and go with it; the registry entries have to be dropped
    // by hand.
    for (const Route& route : std::as_const(routes))
        Registry::instance().removeRoute(route.id);
}

Navigator* Navigator::current()
{
    return currentNavigator;
}

void Navigator::registerScreen(const QString& screenClass, Factory factory)
{
    screenFactories().insert(screenClass, std::move(factory));
}

Navigator::Factory Navigator::screenFactory(const QString& screenClass)
{
    return screenFactories().value(screenClass);
}

void Navigator::registerDialogKind(std::type_index kind, KindFactory factory, const DialogOptions& options)
{
    dialogKinds().insert_or_assign(kind, DialogKind{std::move(factory), options});
}

bool Navigator::topScreenIs(const QString& screenClass) const
{
    // A dialog on top makes this false whatever lies below: with screen A under a dialog, pushing
    // A adds a second A.
    return !routes.isEmpty() && routes.last().isScreen && routes.last().className == screenClass;
}

void Navigator::push(const QString& screenClass, const Factory& factory)
{
    if (topScreenIs(screenClass))
        return;
    addScreen(screenClass, factory);
}

void Navigator::replace(const QString& screenClass, const Factory& factory)
{
    if (topScreenIs(screenClass))
        return;
    // 0 stands for an empty stack, as ids start at 1. The old route goes after the new one is on
    // top, so the screens below are never uncovered and the focus stays in the new screen.
    const RouteId replaced = routes.isEmpty() ? 0 : routes.last().id;
    addScreen(screenClass, factory);
    if (replaced)
        removeRouteAt(indexOf(replaced));
}

void Navigator::replaceAll(const QString& screenClass, const Factory& factory)
{
    QList<RouteId> old;
    for (const Route& route : std::as_const(routes))
        old.append(route.id);
    addScreen(screenClass, factory);
    // Each id is looked up afresh because indexes shift; one that is already gone gives -1, which
    // removeRouteAt() ignores.
    for (auto it = old.crbegin(); it != old.crend(); ++it)
        removeRouteAt(indexOf(*it));
}

void Navigator::addScreen(const QString& screenClass, const Factory& factory)
{
    const RouteId id = nextId++;
    QWidget* screen = nullptr;
    {
        // The id is taken before the widget exists because this scope, open just while the factory
        // runs, needs it.
        OpeningRouteScope opening(id);
        screen = factory();
    }
    screen->setParent(hostWidget);
    screen->setGeometry(hostWidget->rect());
    routes.append({id, true, screenClass, screen, screen});
    qCDebug(lcApp).noquote() << "screen opened:" << screenClass;
    restack();
    focusInto(screen);
}

RouteId Navigator::openDialog(const Factory& content, const DialogOptions& options)
{
    const RouteId id = nextId++;
    // The callback holds the id, so a second close request finds no route and does nothing.
    auto* layer = new DialogLayer(hostWidget, options, [this, id] { closeRoute(id); });
    layer->setGeometry(hostWidget->rect());
    QWidget* widget = nullptr;
    {
        OpeningRouteScope opening(id);
        widget = content();
    }
    layer->setContent(widget);
    // The layer is stored as the route's widget, so hiding or deleting it takes the barrier and
    // the content together.
    routes.append({id, false, QString::fromLatin1(widget->metaObject()->className()), layer, widget});
    restack();
    layer->focusContent();
    return id;
}

RouteId Navigator::openDialog(std::type_index kind, const std::any& request)
{
    const auto found = dialogKinds().find(kind);
    if (found == dialogKinds().end()) {
        qCWarning(lcApp).noquote() << "no dialog registered for" << kind.name();
        return 0;
    }
    const DialogKind& dialog = found->second;
    // Capturing by reference works because the factory is called before openDialog() returns, and
    // an unordered_map keeps its elements in place when it grows.
    return openDialog([&dialog, &request] { return dialog.factory(request); }, dialog.options);
}

QCoro::Task<> Navigator::waitClosed(RouteId route)
{
    QPointer<Navigator> self(this);
    // The signal fires for other routes too: waiting for 3 while 5 closes resumes here, finds 3
    // still present and waits again. A route already gone completes at once, and self guards
    // against a navigator destroyed in between.
    while (self && self->contains(route)) {
        const RouteId removed = co_await qCoro(this, &Navigator::routeRemoved);
        if (removed == route)
            break;
    }
}

void Navigator::closeRoute(RouteId route)
{
    const qsizetype index = indexOf(route);
    if (index >= 0)
        removeRouteAt(index);
}

bool Navigator::closeTopDialog()
{
    if (routes.isEmpty() || routes.last().isScreen)
        return false;
    removeRouteAt(routes.size() - 1);
    return true;
}

void Navigator::closeRouteOf(const QWidget* widget)
{
    const qsizetype index = indexHolding(widget);
    if (index >= 0)
        removeRouteAt(index);
}

void Navigator::removeRouteAt(qsizetype index)
{
    if (index < 0 || index >= routes.size())
        return;
    const bool wasTop = index == routes.size() - 1;
    // Taken off the list first, so that code set off by hide() or restack() no longer finds the
    // route.
    const Route route = routes.takeAt(index);
    if (route.widget) {
        route.widget->hide();
        // Deferred, since the call may come from the widget's own event handler, as when a dialog
        // layer closes on Escape.
        route.widget->deleteLater();
    }
    Registry::instance().removeRoute(route.id);
    restack();
    // Back into the route now on top, to the control that had the focus there (the button that opened a
    // dialog, say).
    if (wasTop && !routes.isEmpty() && routes.last().widget) {
        // A route that is not a screen holds the DialogLayer that openDialog() made, which the
        // static_cast below relies on.
        if (routes.last().isScreen)
            focusInto(routes.last().widget);
        else
            static_cast<DialogLayer*>(routes.last().widget.data())->focusContent();
    }
    // Emitted last, so that a waiter resumed by it finds the stack and the focus settled.
    Q_EMIT routeRemoved(route.id);
}

qsizetype Navigator::indexOf(RouteId route) const
{
    for (qsizetype i = 0; i < routes.size(); ++i)
        if (routes.at(i).id == route)
            return i;
    return -1;
}

qsizetype Navigator::indexHolding(const QWidget* widget) const
{
    for (qsizetype i = routes.size() - 1; i >= 0; --i) {
        const QWidget* top = routes.at(i).widget;
        // For a dialog this is the layer, so both the content and the controls inside it are
        // found.
        if (top && widget && (top == widget || top->isAncestorOf(widget)))
            return i;
    }
    return -1;
}

bool Navigator::isShown(const QWidget* widget) const
{
    return indexHolding(widget) >= 0;
}

bool Navigator::contains(RouteId route) const
{
    return indexOf(route) >= 0;
}

QWidget* Navigator::topWidget() const
{
    return routes.isEmpty() ? nullptr : routes.last().content.data();
}

QString Navigator::topClassName() const
{
    return routes.isEmpty() ? QString() : routes.last().className;
}

QStringList Navigator::routeNames() const
{
    QStringList names;
    for (const Route& route : routes)
        names.append(route.className);
    return names;
}

void Navigator::restack()
{
    // Only the topmost screen is drawn, with the dialogs above it.
    qsizetype topScreen = -1;
    for (qsizetype i = routes.size() - 1; i >= 0; --i)
        if (routes.at(i).isScreen) {
            topScreen = i;
            break;
        }
    // Raising from the bottom up reproduces the stack order. For screen, dialog, screen, dialog,
    // topScreen is 2: routes 0 and 1 are hidden, 2 and 3 shown. With no screen it stays -1 and all
    // are shown.
    for (qsizetype i = 0; i < routes.size(); ++i) {
        QWidget* widget = routes.at(i).widget;
        if (!widget)
            continue;
        const bool visible = i >= topScreen;
        widget->setVisible(visible);
        if (visible)
            widget->raise();
    }
    Q_EMIT stackChanged();
}

bool Navigator::eventFilter(QObject* watched, QEvent* event)
{
    // Hidden routes are resized too, so they fit when uncovered; a dialog layer places its content
    // again in its resizeEvent().
    if (watched == hostWidget && event->type() == QEvent::Resize)
        for (const Route& route : std::as_const(routes))
            if (route.widget)
                route.widget->setGeometry(hostWidget->rect());
    return QObject::eventFilter(watched, event);
}
