#include "framework/widgets/accessibility.h"

#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QWidget>

namespace {
const char* const roleProperty = "accessibleRole";
const char* const decorativeProperty = "accessibleDecorative";

// Space, Enter and Return press a pressable widget while it has the focus.
class PressAdapter : public QObject
{
public:
    PressAdapter(QWidget* widget, std::function<void()> action) : QObject(widget), action(std::move(action))
    {
        setObjectName(QStringLiteral("pressAdapter"));
        widget->installEventFilter(this);
    }

    void press() const
    {
        if (action)
            action();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress)
            return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool pressKey =
            key->key() == Qt::Key_Space || key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        if (!pressKey || (key->modifiers() & ~Qt::KeypadModifier))
            return false;
        if (!key->isAutoRepeat() && static_cast<QWidget*>(watched)->isEnabled())
            press();
        return true;
    }

private:
    std::function<void()> action;
};

PressAdapter* adapterOf(const QWidget* widget)
{
    return widget
               ? widget->findChild<PressAdapter*>(QStringLiteral("pressAdapter"), Qt::FindDirectChildrenOnly)
               : nullptr;
}

// The interface of a widget with a role of its own; a pressable one offers the press action first.
class RoleInterface : public QAccessibleWidget
{
public:
    RoleInterface(QWidget* widget, QAccessible::Role role) : QAccessibleWidget(widget, role) {}

    QStringList actionNames() const override
    {
        QStringList names = QAccessibleWidget::actionNames();
        if (adapterOf(widget()))
            names.prepend(pressAction());
        return names;
    }

    void doAction(const QString& name) override
    {
        if (name == pressAction() && widget()->isEnabled())
            if (const PressAdapter* adapter = adapterOf(widget())) {
                adapter->press();
                return;
            }
        QAccessibleWidget::doAction(name);
    }
};

QAccessibleInterface* programInterface(const QString&, QObject* object)
{
    auto* widget = qobject_cast<QWidget*>(object);
    if (!widget)
        return nullptr;
    const QVariant role = widget->property(roleProperty);
    return role.isValid() ? new RoleInterface(widget, QAccessible::Role(role.toInt())) : nullptr;
}

void installFactory()
{
    static const bool installed = [] {
        QAccessible::installFactory(programInterface);
        return true;
    }();
    Q_UNUSED(installed);
}
} // namespace

void Accessibility::setRole(QWidget* widget, QAccessible::Role role)
{
    installFactory();
    widget->setProperty(roleProperty, int(role));
}

void Accessibility::makePressable(QWidget* widget, const QString& name, std::function<void()> action)
{
    setRole(widget, QAccessible::Button);
    widget->setAccessibleName(name);
    widget->setFocusPolicy(Qt::StrongFocus);
    new PressAdapter(widget, std::move(action));
}

void Accessibility::markDecorative(QWidget* widget)
{
    setRole(widget, QAccessible::Client);
    widget->setProperty(decorativeProperty, true);
}

void Accessibility::markAlert(QWidget* widget, const QString& text)
{
    setRole(widget, QAccessible::AlertMessage);
    widget->setAccessibleName(text);
}

void Accessibility::reportAlert(QWidget* widget)
{
    QAccessibleEvent event(widget, QAccessible::Alert);
    QAccessible::updateAccessibility(&event);
}

void Accessibility::reportValueChange(QWidget* widget, const QString& value)
{
    QAccessibleValueChangeEvent event(widget, value);
    QAccessible::updateAccessibility(&event);
}
