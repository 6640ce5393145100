/*
 * Builds the timer panel and keeps it in step with a Countdown that it refers to but does not own,
 * so the countdown must outlive it. Data comes in by two paths: refresh() reads the remaining
 * seconds and rewrites the digits, the spoken time and the summary, while the segment list is
 * rebuilt from the texts the countdown's stream delivers. The segment button only calls
 * markSegment() and leaves the list alone. The digit labels and the strings of timePieces() are
 * paired by index, so their number and order must change together.
 */
#include "app/home/timer_panel_view.h"

#include "app/home/countdown_logic.h"
#include "app/home/picture_box.h"
#include "framework/ui_scale.h"
#include "framework/widgets/accessibility.h"
#include "theme/app_fonts.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {
const QColor panelRed(0xEF, 0x53, 0x50);
const QColor timeRed(0xE5, 0x39, 0x35);
constexpr int headerHeight = 46;
constexpr int boxHeight = 550;
constexpr int boxInset = 12;

// Pads to at least two digits and never cuts: 5 gives "05", 125 stays "125".
QString twoDigits(int value)
{
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

// The segment button: its picture stretched over it, the white label drawn over the picture.
class SegmentButton : public QAbstractButton
{
public:
    explicit SegmentButton(QWidget* parent)
        : QAbstractButton(parent), pixmap(QStringLiteral(":/assets/images/timer_seg.png"))
    {
        setObjectName(QStringLiteral("segmentButton"));
        setText(QStringLiteral("分段计时"));
        setFixedHeight(UiScale::px(50));
        setCursor(Qt::PointingHandCursor);
        // Has Qt repaint the button when the pointer enters or leaves; the lighter shade in
        // paintEvent() depends on it.
        setAttribute(Qt::WA_Hover);
        QFont labelFont = font();
        labelFont.setPixelSize(UiScale::px(20));
        labelFont.setBold(true);
        setFont(labelFont);
    }

protected:
    // Painted back to front: picture, shade, label, focus frame. The pressed state is tested
    // before the hover state, because a button held down by the mouse is usually under it too.
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
        painter.drawPixmap(rect(), pixmap);
        if (isDown())
            painter.fillRect(rect(), QColor(0, 0, 0, 30));
        else if (underMouse())
            painter.fillRect(rect(), QColor(255, 255, 255, 36));
        painter.setPen(Qt::white);
        painter.drawText(rect(), Qt::AlignCenter, text());
        if (hasFocus()) {
            painter.setPen(QPen(QColor(255, 255, 255, 200), UiScale::px(2.0), Qt::DashLine));
            // The pen is 2 wide and reaches 1 beyond its line, so an inset of 3 leaves the dashes
            // 2 inside the edge (before scaling) and nothing is clipped.
            const qreal inset = UiScale::px(3.0);
            painter.drawRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset));
        }
    }

private:
    QPixmap pixmap;
};
} // namespace

TimerPanel::TimerPanel(Countdown& countdown, QWidget* parent) : QWidget(parent), countdown(countdown)
{
    setObjectName(QStringLiteral("timerPanel"));
    setFixedWidth(UiScale::px(panelWidth));
    // An upper limit only: the panel may be shorter than this.
    setMaximumHeight(UiScale::px(panelHeight));

    auto* header =
        new PictureBox(QStringLiteral(":/assets/images/timer_header.png"), PictureBox::Fit::Stretch, this);
    header->setObjectName(QStringLiteral("timerHeader"));
    header->setFixedHeight(UiScale::px(headerHeight));

    auto* box = new QWidget(this);
    box->setObjectName(QStringLiteral("timerBox"));
    box->setFixedHeight(UiScale::px(boxHeight));
    box->setAttribute(Qt::WA_StyledBackground);
    box->setStyleSheet(
        UiScale::css(QStringLiteral("QWidget#timerBox { background: #FFFFFF; border-radius: 8px; }")));

    // The time display: seven pieces; the two single spaces are transparent, so the digits of each pair
    // stand apart as if an invisible character were between them.
    QFont timeFont(AppFonts::antonRegular());
    timeFont.setPixelSize(UiScale::px(54));
    timeFont.setBold(true);
    // A screen reader reads the display as one text ("剩余时间：15:00"), not as its seven pieces.
    timeDisplay = new QWidget(box);
    timeDisplay->setObjectName(QStringLiteral("timeDisplay"));
    Accessibility::setRole(timeDisplay, QAccessible::StaticText);
    auto* timeRow = new QHBoxLayout(timeDisplay);
    timeRow->setContentsMargins(0, 0, 0, 0);
    timeRow->setSpacing(0);
    // This stretch and the one after the loop share the spare width, which keeps the digits
    // centred.
    timeRow->addStretch();
    // Indexes 1 and 5 are the single spaces and 3 is the colon. An eighth label would make
    // refresh() read past the end of the strings.
    for (int i = 0; i < 7; ++i) {
        auto* piece = new QLabel(timeDisplay);
        Accessibility::markDecorative(piece);
        piece->setObjectName(QStringLiteral("timePiece%1").arg(i));
        piece->setTextFormat(Qt::PlainText);
        piece->setFont(timeFont);
        QPalette colours = piece->palette();
        colours.setColor(QPalette::WindowText, i == 1 || i == 5 ? QColor(Qt::transparent) : timeRed);
        piece->setPalette(colours);
        timeRow->addWidget(piece);
        pieces.append(piece);
    }
    timeRow->addStretch();

    summary = new QLabel(box);
    summary->setObjectName(QStringLiteral("timeSummary"));
    summary->setTextFormat(Qt::PlainText);
    summary->setAlignment(Qt::AlignCenter);
    summary->setStyleSheet(UiScale::css(QStringLiteral("color: #F57C00; font-size: 18px;")));

    auto* segmentButton = new SegmentButton(box);
    // `this->` names the member; a plain `countdown` would mean the constructor's parameter, which
    // the lambda does not capture.
    connect(segmentButton, &QAbstractButton::clicked, this, [this] { this->countdown.markSegment(); });

    auto* scroll = new QScrollArea(box);
    scroll->setObjectName(QStringLiteral("segmentList"));
    scroll->setAccessibleName(QStringLiteral("分段用时"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Made without a parent because setWidget() below hands it to the scroll area, which then owns
    // it.
    segmentRows = new QWidget;
    segmentRows->setObjectName(QStringLiteral("segmentRows"));
    segmentRows->setStyleSheet(QStringLiteral("QWidget#segmentRows { background: #FFFFFF; }"));
    segmentLayout = new QVBoxLayout(segmentRows);
    segmentLayout->setContentsMargins(UiScale::px(QMargins(4, 0, 4, 0)));
    segmentLayout->setSpacing(UiScale::px(8));
    // Stays the last item for good: it pushes the rows to the top, and showSegments() inserts in
    // front of it.
    segmentLayout->addStretch();
    scroll->setWidget(segmentRows);

    auto* boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(UiScale::px(QMargins(16, 16, 16, 16)));
    boxLayout->setSpacing(0);
    boxLayout->addWidget(timeDisplay);
    boxLayout->addWidget(summary);
    boxLayout->addSpacing(UiScale::px(20));
    boxLayout->addWidget(segmentButton);
    boxLayout->addSpacing(UiScale::px(20));
    // The only item with a stretch factor, so the list takes the height the others leave in the
    // box.
    boxLayout->addWidget(scroll, 1);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(UiScale::px(boxInset));
    layout->addWidget(header);
    auto* boxRow = new QHBoxLayout;
    boxRow->setContentsMargins(UiScale::px(QMargins(boxInset, 0, boxInset, 0)));
    boxRow->addWidget(box);
    layout->addLayout(boxRow);
    layout->addStretch();

    // Both the listener and refresh() write to the widgets built above, so they stay at the end.
    countdown.segmentsStream().listen(this, [this](const QStringList& texts) { showSegments(texts); });
    refresh();
}

// 754 seconds are 12 minutes 34 seconds and give "1", " ", "2", " : ", "3", " ", "4". From 6000
// seconds on, the third piece holds two digits, as mid(1) takes all that follows the first.
QStringList TimerPanel::timePieces(int remainingSeconds)
{
    const QString mm = twoDigits(remainingSeconds / 60);
    const QString ss = twoDigits(remainingSeconds % 60);
    return {mm.left(1), QStringLiteral(" "), mm.mid(1), QStringLiteral(" : "),
            ss.left(1), QStringLiteral(" "), ss.mid(1)};
}

// Counts back from the countdown's full length: 100 seconds below it reads "1分40秒", without zero
// padding.
QString TimerPanel::summaryText(int remainingSeconds)
{
    const int used = Countdown::totalSeconds - remainingSeconds;
    return QStringLiteral("本次共用时%1分%2秒").arg(used / 60).arg(used % 60);
}

void TimerPanel::refresh()
{
    const QStringList texts = timePieces(countdown.remainingSeconds());
    for (qsizetype i = 0; i < pieces.size(); ++i)
        pieces[i]->setText(texts.at(i));
    // Takes the digit pieces only and joins them with a bare colon, so 754 seconds are spoken as
    // "剩余时间：12:34".
    const QString spoken = QStringLiteral("剩余时间：") + texts.at(0) + texts.at(2) + QLatin1Char(':') +
                           texts.at(4) + texts.at(6);
    // refresh() can run without the time having moved; comparing with the name set last keeps a
    // reader from hearing the same time twice.
    if (timeDisplay->accessibleName() != spoken) {
        timeDisplay->setAccessibleName(spoken);
        Accessibility::reportValueChange(timeDisplay, spoken);
    }
    // While hidden, the summary takes no room in the layout, and the segment list gets its height.
    summary->setVisible(countdown.isFinished());
    summary->setText(summaryText(countdown.remainingSeconds()));
}

// `texts` is the whole list, not an addition: the old rows go and new ones are built for each
// entry.
void TimerPanel::showSegments(const QStringList& texts)
{
    // Stops at one item, the trailing stretch. takeAt() releases only the layout item and the row
    // widget would stay a child of segmentRows, so both are deleted.
    while (segmentLayout->count() > 1) {
        QLayoutItem* item = segmentLayout->takeAt(0);
        delete item->widget();
        delete item;
    }
    QFont rowFont(AppFonts::oppoSans());
    rowFont.setPixelSize(UiScale::px(18));
    for (qsizetype i = 0; i < texts.size(); ++i) {
        auto* row = new QWidget(segmentRows);
        row->setObjectName(QStringLiteral("segmentRow%1").arg(i));
        // The label counts from 1 and the object name from 0: the first text is "第1段" in
        // segmentRow0.
        auto* label = new QLabel(QStringLiteral("第%1段用时：").arg(i + 1), row);
        label->setObjectName(QStringLiteral("segmentLabel"));
        label->setFont(rowFont);
        label->setStyleSheet(QStringLiteral("color: #37474F;"));
        auto* value = new QLabel(texts.at(i), row);
        value->setObjectName(QStringLiteral("segmentValue"));
        value->setTextFormat(Qt::PlainText);
        value->setFont(rowFont);
        value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        value->setStyleSheet(QStringLiteral("color: #E53935;"));
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        rowLayout->addWidget(label);
        rowLayout->addStretch();
        rowLayout->addWidget(value);
        // count() - 1 is the stretch's place: with two rows there are three items, so the new row
        // goes in at 2, behind the rows and before the stretch.
        segmentLayout->insertWidget(segmentLayout->count() - 1, row);
    }
}

// Children paint after their parent, so the red stays visible only where the header and the white
// box leave it free, such as the strips beside the box.
void TimerPanel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), panelRed);
}
