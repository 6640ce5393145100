/*
 * Builds short-lived messages as children of an overlay that covers its window and lets the mouse
 * through. Each show method cuts the text, builds its widget and hands it to present(), which
 * replaces the toast before it, places and fades in the new one and starts the hide timer. The
 * timer ends in closeShown(), which also clears the recorded kind and texts. An event filter on
 * the window keeps the overlay at the window's size and above its siblings.
 */
#include "framework/widgets/toast_overlay.h"

#include "framework/ui_scale.h"
#include "framework/widgets/accessibility.h"
#include "framework/widgets/text_label.h"

#include <QApplication>
#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPropertyAnimation>
#include <QSvgWidget>
#include <QTextLayout>

using namespace std::chrono_literals;

namespace {
constexpr auto shownFor = 2000ms;
constexpr int animationMs = 256;
constexpr int hintTextMaxWidth = 900;
// What a person reads in the two seconds a toast stays.
constexpr qsizetype maxReadableChars = 200;

// A server message can be megabytes long: it is cut before anything lays it out.
QString readable(const QString& text)
{
    if (text.size() <= maxReadableChars)
        return text;
    // One place goes to the ellipsis: of 250 characters 199 are kept, or 198 when the 199th is the
    // first half of a surrogate pair.
    qsizetype kept = maxReadableChars - 1;
    if (text.at(kept - 1).isHighSurrogate())
        --kept; // never half a character
    return text.left(kept) + QChar(0x2026);
}
} // namespace

ToastOverlay::ToastOverlay(QWidget* window) : QWidget(window)
{
    setObjectName(QStringLiteral("toastOverlay"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setGeometry(window->rect());
    // The overlay sets its geometry by hand, so it needs the window's events to follow a resize.
    window->installEventFilter(this);
    connect(&hideTimer, &ClockTimer::timeout, this, &ToastOverlay::closeShown);
}

// Lays the text out line by line at the given width; once the last allowed line starts, all the
// text from there on is elided into it. With maxLines 2, a text of five lines gives its first
// line, then the rest cut to the width. maxLines must be at least 1, as the test for the last line
// matches nothing below that.
QString ToastOverlay::elideToLines(const QString& text, const QFont& font, int width, int maxLines)
{
    QTextLayout layout(text, font);
    layout.beginLayout();
    QStringList lines;
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        const QString part = text.mid(line.textStart(), line.textLength());
        if (lines.size() == maxLines - 1) {
            // Line breaks and runs of spaces in the rest become single spaces, since it has to be
            // drawn as one line.
            const QString rest = text.mid(line.textStart()).simplified();
            lines.append(QFontMetrics(font).elidedText(rest, Qt::ElideRight, width));
            break;
        }
        lines.append(part.trimmed());
    }
    layout.endLayout();
    return lines.join(QLatin1Char('\n'));
}

void ToastOverlay::showHint(const QString& fullText)
{
    const QString message = readable(fullText);
    auto* toast = new QWidget(this);
    toast->setObjectName(QStringLiteral("toastHint"));
    auto* outer = new QHBoxLayout(toast);
    outer->setContentsMargins(UiScale::px(QMargins(12, 12, 12, 12)));

    auto* panel = new QWidget(toast);
    panel->setObjectName(QStringLiteral("toastHintPanel"));
    panel->setAttribute(Qt::WA_StyledBackground);
    panel->setStyleSheet(UiScale::css(
        QStringLiteral("#toastHintPanel { background: rgba(0, 0, 0, 191); border-radius: 8px; }")));
    auto* shadow = new QGraphicsDropShadowEffect(panel);
    shadow->setColor(QColor(0, 0, 0, 128));
    shadow->setOffset(0, UiScale::px(3));
    shadow->setBlurRadius(UiScale::px(10));
    panel->setGraphicsEffect(shadow);
    outer->addWidget(panel);

    auto* row = new QHBoxLayout(panel);
    row->setContentsMargins(UiScale::px(QMargins(36, 26, 36, 26)));
    row->setSpacing(UiScale::px(12));
    auto* icon = new QSvgWidget(QStringLiteral(":/assets/images/info_outline.svg"), panel);
    icon->setFixedSize(UiScale::px(QSize(24, 24)));
    row->addWidget(icon, 0, Qt::AlignVCenter);

    // Its own face first, then the application's text faces: a family list that runs out leaves the choice to
    // the platform's last resort, which on Windows may be any face the program has registered.
    QFont font(QStringList{QStringLiteral("PingFang SC")} + QApplication::font().families());
    font.setPixelSize(UiScale::px(18));
    font.setWeight(QFont::Normal);
    const QString shownLines = elideToLines(message, font, UiScale::px(hintTextMaxWidth), 2);
    auto* label = new TextLabel(shownLines, panel);
    label->setObjectName(QStringLiteral("toastHintText"));
    label->setFont(font);
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    row->addWidget(label, 0, Qt::AlignVCenter);

    present(toast, Kind::Hint, message, shownLines);
}

void ToastOverlay::showTextToast(const QString& fullText)
{
    const QString message = readable(fullText);
    auto* label = new TextLabel(message, this);
    label->setObjectName(QStringLiteral("textToast"));
    QFont font = label->font();
    font.setPixelSize(UiScale::px(17));
    label->setFont(font);
    label->setStyleSheet(
        UiScale::css(QStringLiteral("color: white; background: rgba(0, 0, 0, 138); border-radius: 8px;"
                                    " padding: 5px 14px 7px 14px;")));
    present(label, Kind::Text, message, message);
}

// Takes a toast that is already a child of the overlay. The old toast is closed first because
// closeShown() clears the same fields that are set here.
void ToastOverlay::present(QWidget* toast, Kind newKind, const QString& message, const QString& display)
{
    closeShown();
    shown = toast;
    kind = newKind;
    text = message;
    displayText = display;
    toast->adjustSize();
    place();
    // The hint panel carries its own shadow, so the fade runs on the outer box.
    auto* opacity = new QGraphicsOpacityEffect(toast);
    toast->setGraphicsEffect(opacity);
    auto* fade = new QPropertyAnimation(opacity, "opacity", toast);
    fade->setDuration(animationMs);
    fade->setStartValue(0.0);
    fade->setEndValue(1.0);
    // The animation deletes itself at its end; when the toast is closed sooner, it goes with the
    // toast, its parent.
    fade->start(QAbstractAnimation::DeleteWhenStopped);
    // Spoken by a screen reader: the whole text, also where the drawn one is cut.
    Accessibility::markAlert(toast, message);
    toast->show();
    raise();
    show();
    Accessibility::reportAlert(toast);
    hideTimer.start(shownFor, true);
}

// Also runs when nothing is shown, as deleting a null pointer does nothing.
void ToastOverlay::closeShown()
{
    hideTimer.stop();
    delete shown.data();
    shown = nullptr;
    kind = Kind::None;
    text.clear();
    displayText.clear();
}

// A hint sits in the middle; a text toast has its middle at nine tenths of the height. In a window
// 1000 high, a text toast 40 high starts at 900 - 20 = 880.
void ToastOverlay::place()
{
    if (!shown)
        return;
    const QSize size = shown->sizeHint();
    const int x = (width() - size.width()) / 2;
    const int y =
        kind == Kind::Hint ? (height() - size.height()) / 2 : int(height() * 0.9) - size.height() / 2;
    shown->setGeometry(x, y, size.width(), size.height());
}

ToastOverlay::Kind ToastOverlay::shownKind() const
{
    return kind;
}

QString ToastOverlay::shownText() const
{
    return text;
}

QString ToastOverlay::shownDisplayText() const
{
    return displayText;
}

bool ToastOverlay::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
        place();
    }
    // A child added later lies above its older siblings, so the overlay has to be raised again to
    // stay on top.
    if (watched == parentWidget() && event->type() == QEvent::ChildAdded)
        raise();
    return QWidget::eventFilter(watched, event);
}
