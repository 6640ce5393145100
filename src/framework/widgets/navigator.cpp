#include "framework/widgets/navigator.h"

#include "framework/log.h"

#include <QHash>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <qcoro/qcorosignal.h>

namespace {
QPointer<Navigator> currentNavigator;

QHash<QString, Navigator::Factory>& screenFactories()
{
    static QHash<QString, Navigator::Factory> factories;
    return factories;
}

// Covers the window: paints the barrier, places the dialog content, closes on a barrier click or Escape.
class DialogLayer : public QWidget
{
public:
    DialogLayer(QWidget* host, const DialogOptions& options, std::function<void()> close)
        : QWidget(host), options(options), close(std::move(close))
    {
        setObjectName(QStringLiteral("dialogBarrier"));
        setFocusPolicy(Qt::StrongFocus);
    }

    void setContent(QWidget* widget)
    {
        content = widget;
        content->setParent(this);
        content->show();
        place();
    }

    void place()
    {
        if (!content)
            return;
        content->adjustSize();
        const QRect area = rect().marginsRemoved(options.margins);
        QSize size = content->sizeHint().expandedTo(content->minimumSize()).boundedTo(area.size());
        if (content->minimumSize() == content->maximumSize())
            size = content->minimumSize();
        QPoint topLeft;
        const Qt::Alignment h = options.alignment & Qt::AlignHorizontal_Mask;
        const Qt::Alignment v = options.alignment & Qt::AlignVertical_Mask;
        topLeft.setX(h & Qt::AlignLeft    ? area.left()
                     : h & Qt::AlignRight ? area.right() - size.width() + 1
                                          : area.left() + (area.width() - size.width()) / 2);
        topLeft.setY(v & Qt::AlignTop      ? area.top()
                     : v & Qt::AlignBottom ? area.bottom() - size.height() + 1
                                           : area.top() + (area.height() - size.height()) / 2);
        content->setGeometry(QRect(topLeft, size));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), options.barrierColor);
    }
    void resizeEvent(QResizeEvent*) override { place(); }
    void mousePressEvent(QMouseEvent* event) override
    {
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

private:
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

bool Navigator::topScreenIs(const QString& screenClass) const
{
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
    for (auto it = old.crbegin(); it != old.crend(); ++it)
        removeRouteAt(indexOf(*it));
}

void Navigator::addScreen(const QString& screenClass, const Factory& factory)
{
    const RouteId id = nextId++;
    QWidget* screen = nullptr;
    {
        OpeningRouteScope opening(id);
        screen = factory();
    }
    screen->setParent(hostWidget);
    screen->setGeometry(hostWidget->rect());
    routes.append({id, true, screenClass, screen, screen});
    qCDebug(lcApp).noquote() << "screen opened:" << screenClass;
    restack();
}

RouteId Navigator::openDialog(const Factory& content, const DialogOptions& options)
{
    const RouteId id = nextId++;
    auto* layer = new DialogLayer(hostWidget, options, [this, id] { closeRoute(id); });
    layer->setGeometry(hostWidget->rect());
    QWidget* widget = nullptr;
    {
        OpeningRouteScope opening(id);
        widget = content();
    }
    layer->setContent(widget);
    routes.append({id, false, QString::fromLatin1(widget->metaObject()->className()), layer, widget});
    restack();
    layer->setFocus();
    return id;
}

QCoro::Task<> Navigator::waitClosed(RouteId route)
{
    QPointer<Navigator> self(this);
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
    const Route route = routes.takeAt(index);
    if (route.widget) {
        route.widget->hide();
        route.widget->deleteLater();
    }
    Registry::instance().removeRoute(route.id);
    restack();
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

bool Navigator::topIsScreen() const
{
    return !routes.isEmpty() && routes.last().isScreen;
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
    if (watched == hostWidget && event->type() == QEvent::Resize)
        for (const Route& route : std::as_const(routes))
            if (route.widget)
                route.widget->setGeometry(hostWidget->rect());
    return QObject::eventFilter(watched, event);
}
