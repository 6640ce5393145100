/*
 * Shows the exam questions as a scrolling list of cards and brings a highlighted card to the
 * middle. ExamLogic's signals drive the panel: new questions swap the waiting layer for the list
 * and refill the model, and a new highlight marks its rows and queues a scroll for after the next
 * painted frame. Scrolls to a card share one clock-driven animator, so a later one replaces an
 * earlier one. The scrolledToHighlight flag in ExamLogic, cleared by a click and set when the
 * centring scroll ends, decides whether a highlight change scrolls at all.
 */
#include "app/home/question_panel_view.h"

#include "app/home/exam_logic.h"
#include "app/home/picture_box.h"
#include "framework/clock.h"
#include "framework/list_position.h"
#include "framework/ui_scale.h"
#include "framework/widgets/accessibility.h"

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStaticText>
#include <QVBoxLayout>
#include <QtMath>

using namespace std::chrono_literals;

namespace {
constexpr int highlightScrollMs = 500;
// About one frame of a 60 Hz display.
constexpr std::chrono::milliseconds frameInterval = 16ms;
constexpr int cardGap = 6; // the list's spacing: half the gap between two cards
constexpr int cardPadding = 14;
constexpr int blockPadding = 8;
constexpr int iconSize = 24;
constexpr int iconGap = 10;
constexpr int blockGap = 10;
const QColor listBackground(0xF8, 0xFA, 0xFD);

// A text laid out once for a width: painting it again costs no new layout.
QStaticText wrapped(const QString& text, const QFont& font, int width)
{
    QStaticText laidOut(text);
    laidOut.setTextFormat(Qt::PlainText);
    // A long word (a code, an address) breaks anywhere rather than running out of the card.
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    laidOut.setTextOption(option);
    // A list narrower than the icon and paddings would give a negative width, which QStaticText
    // takes as no wrapping at all.
    laidOut.setTextWidth(qMax(1, width));
    laidOut.setPerformanceHint(QStaticText::AggressiveCaching);
    // Lays the text out now with this font, so that layoutFor reads the right size(). The painter
    // must have the same font set when it draws the text, or the layout is done again.
    laidOut.prepare(QTransform(), font);
    return laidOut;
}
} // namespace

ScrollAnimator::ScrollAnimator(QScrollBar* bar, QObject* parent)
    : QObject(parent), bar(bar), frameTimer(new ClockTimer(this))
{
    connect(frameTimer, &ClockTimer::timeout, this, &ScrollAnimator::step);
}

// Each step is worked out from the time passed since startMs, not from the number of ticks, so a
// late frame jumps ahead instead of making the scroll longer.
void ScrollAnimator::animateTo(int value, int duration, const QEasingCurve& easing,
                               std::function<void()> onDone)
{
    // A new scroll replaces one under way; the earlier one's completion is dropped with it.
    from = bar->value();
    // The bounds are the bar's range at this moment. Rows without a place yet do not count in it,
    // which is why scrollToItem lays them out before calling this.
    to = qBound(bar->minimum(), value, bar->maximum());
    startMs = Clock::instance().currentMSecsSinceEpoch();
    durationMs = qMax(0, duration);
    curve = easing;
    done = std::move(onDone);
    // With nothing to animate, the completion runs inside this call, before it returns. Handling
    // zero here also keeps step() from dividing by a zero duration.
    if (durationMs == 0 || from == to) {
        frameTimer->stop();
        bar->setValue(to);
        // The member is emptied before the call, so a completion that starts another scroll can
        // store its own without losing it.
        if (auto finished = std::exchange(done, {}))
            finished();
        return;
    }
    frameTimer->start(frameInterval);
}

bool ScrollAnimator::isRunning() const
{
    return frameTimer->isActive();
}

void ScrollAnimator::step()
{
    // The bar can be destroyed before the animator; the scroll then ends without its completion.
    if (!bar) {
        frameTimer->stop();
        return;
    }
    const qint64 elapsed = Clock::instance().currentMSecsSinceEpoch() - startMs;
    const qreal progress = qMin<qreal>(1.0, qreal(elapsed) / durationMs);
    // From 100 to 300 in 500 ms on a linear curve, the step at 250 ms has progress 0.5 and sets
    // 200.
    bar->setValue(from + qRound((to - from) * curve.valueForProgress(progress)));
    if (progress < 1.0) {
        // For 500 ms, a step at 496 ms leaves 4 ms, so the timer is restarted with 4 and the last
        // step is due at 500 instead of 512.
        const std::chrono::milliseconds left(durationMs - elapsed);
        if (left < frameInterval)
            frameTimer->start(left);
        return;
    }
    // Stopped before the completion runs, so a scroll started from there keeps its timer.
    frameTimer->stop();
    if (auto finished = std::exchange(done, {}))
        finished();
}

void QuestionModel::setQuestions(const QList<Question>& newQuestions)
{
    // The reset makes the view drop its rows and ask again. The highlighted indexes are not
    // touched here; rebuildLayers calls refreshHighlight afterwards to bring them in line.
    beginResetModel();
    questions = newQuestions;
    endResetModel();
}

void QuestionModel::setHighlighted(const QList<int>& indexes)
{
    if (highlighted == indexes)
        return;
    // The rows that were highlighted and the rows that are now.
    QList<int> changed = highlighted;
    changed += indexes;
    highlighted = indexes;
    // Going from {2} to {5} repaints rows 2 and 5. An index outside the questions stays in the
    // list but is not signalled, since it has no row.
    for (const int row : std::as_const(changed))
        if (row >= 0 && row < questions.size())
            Q_EMIT dataChanged(index(row), index(row), {HighlightedRole});
}

int QuestionModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(questions.size());
}

QVariant QuestionModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= questions.size())
        return {};
    const Question& question = questions.at(index.row());
    switch (role) {
    case TitleRole:
        return question.title;
    case AnswerRole:
        return question.answer;
    case HighlightedRole:
        return highlighted.contains(index.row());
    case Qt::AccessibleTextRole:
        // Rows count from 0 and the spoken number from 1, so row 0 is read as question 1.
        return QStringLiteral("第%1题：").arg(index.row() + 1) + question.title;
    case Qt::DisplayRole:
        return question.title;
    default:
        return {};
    }
}

QuestionCardDelegate::QuestionCardDelegate(QObject* parent)
    : QStyledItemDelegate(parent), titleFont(QApplication::font()), answerFont(QApplication::font()),
      questionIcon(QStringLiteral(":/assets/images/question_icon.png")),
      answerIcon(QStringLiteral(":/assets/images/answer_icon.png"))
{
    titleFont.setPixelSize(UiScale::px(17));
    titleFont.setBold(true);
    answerFont.setPixelSize(UiScale::px(15));
}

// Computes the geometry of one card, or finds it by row and width. The text is not in the key, so
// clearLayouts() must be called when the questions change. The returned reference points into the
// hash and holds only until the next insertion or clear.
const QuestionCardDelegate::Layout& QuestionCardDelegate::layoutFor(const QModelIndex& index, int width) const
{
    const QPair<int, int> key(index.row(), width);
    auto it = layouts.constFind(key);
    if (it != layouts.cend())
        return *it;
    Layout layout;
    const int card = UiScale::px(cardPadding);
    const int block = UiScale::px(blockPadding);
    const int icon = UiScale::px(iconSize);
    const int textLeft = block + icon + UiScale::px(iconGap);
    const int blockWidth = width - 2 * card;
    // Unscaled, a card 400 wide has blocks of 372 (400 less 14 on either side). Text starts 42
    // into the block (8 + 24 + 10) and is 372 - 8 - 42 = 322 wide.
    const int textWidth = blockWidth - block - textLeft;
    layout.title = wrapped(index.data(QuestionModel::TitleRole).toString(), titleFont, textWidth);
    layout.answer = wrapped(index.data(QuestionModel::AnswerRole).toString(), answerFont, textWidth);
    const int titleHeight = qCeil(layout.title.size().height());
    const int answerHeight = qCeil(layout.answer.size().height());
    // A block is never lower than its icon: a title 20 high still gets 24 + 2 * 8 = 40.
    layout.titleBlock = QRect(card, card, blockWidth, qMax(icon, titleHeight) + 2 * block);
    layout.titleText = layout.titleBlock.topLeft() + QPoint(textLeft, block);
    // QRect::bottom() is the last row inside the rectangle, hence the + 1. With the title block at
    // 14 and 40 high, bottom() is 53 and the answer block starts at 53 + 1 + 10 = 64.
    layout.answerBlock = QRect(card, layout.titleBlock.bottom() + 1 + UiScale::px(blockGap), blockWidth,
                               qMax(icon, answerHeight) + 2 * block);
    layout.answerText = layout.answerBlock.topLeft() + QPoint(textLeft, block);
    layout.height = layout.answerBlock.bottom() + 1 + card;
    return *layouts.insert(key, std::move(layout));
}

QSize QuestionCardDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const auto* view = qobject_cast<const QListView*>(option.widget);
    // The view puts its spacing on both sides of a card, so an unscaled viewport of 412 gives
    // cards of 400. When paint gets a rectangle of this same width, it finds the layout already
    // made here.
    const int width = (view ? view->viewport()->width() : option.rect.width()) - 2 * UiScale::px(cardGap);
    return QSize(width, layoutFor(index, width).height);
}

void QuestionCardDelegate::clearLayouts()
{
    layouts.clear();
}

void QuestionCardDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const
{
    const Layout& layout = layoutFor(index, option.rect.width());
    const bool highlighted = index.data(QuestionModel::HighlightedRole).toBool();
    // The view paints its other cards with the same painter, so the pen, font and translation set
    // below must be undone at the end.
    painter->save();
    painter->setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    painter->setPen(QPen(highlighted ? QColor(0x90, 0xCA, 0xF9) : QColor(0xE4, 0xE7, 0xEB), 1));
    painter->setBrush(highlighted ? QColor(0xEA, 0xF7, 0xFE) : QColor(Qt::white));
    // The half-pixel inset puts the 1-pixel border on pixel centres, which keeps it crisp and
    // inside the card's rectangle.
    painter->drawRoundedRect(QRectF(option.rect).adjusted(0.5, 0.5, -0.5, -0.5), UiScale::px(8.0),
                             UiScale::px(8.0));
    // From here on coordinates are relative to the card's corner, as in Layout.
    painter->translate(option.rect.topLeft());
    painter->setPen(Qt::NoPen);
    painter->setBrush(QColor(0xF6, 0xF7, 0xF9));
    const qreal blockRadius = UiScale::px(6.0);
    painter->drawRoundedRect(layout.titleBlock, blockRadius, blockRadius);
    painter->drawRoundedRect(layout.answerBlock, blockRadius, blockRadius);
    const QPoint iconOffset(UiScale::px(blockPadding), UiScale::px(blockPadding));
    const QSize icon = UiScale::px(QSize(iconSize, iconSize));
    painter->drawPixmap(QRect(layout.titleBlock.topLeft() + iconOffset, icon), questionIcon);
    painter->drawPixmap(QRect(layout.answerBlock.topLeft() + iconOffset, icon), answerIcon);
    painter->setFont(titleFont);
    painter->setPen(QColor(0x1F, 0x29, 0x33));
    painter->drawStaticText(layout.titleText, layout.title);
    painter->setFont(answerFont);
    painter->setPen(QColor(0x61, 0x6E, 0x7C));
    painter->drawStaticText(layout.answerText, layout.answer);
    // The dashed frame needs both the focus and the keyboard state, so it does not appear for
    // someone using only the mouse.
    if ((option.state & QStyle::State_HasFocus) && (option.state & QStyle::State_KeyboardFocusChange)) {
        painter->setPen(QPen(QColor(0x2F, 0x6F, 0xD6), UiScale::px(2.0), Qt::DashLine));
        painter->setBrush(Qt::NoBrush);
        const qreal inset = UiScale::px(3.0);
        painter->drawRoundedRect(
            QRectF(QPointF(), QSizeF(option.rect.size())).adjusted(inset, inset, -inset, -inset), blockRadius,
            blockRadius);
    }
    painter->restore();
}

QuestionList::QuestionList(QWidget* parent)
    : QListView(parent), questionModel(new QuestionModel(this)), cardDelegate(new QuestionCardDelegate(this)),
      animator(new ScrollAnimator(verticalScrollBar(), this))
{
    setObjectName(QStringLiteral("questionList"));
    // A card's press on the accessibility bus does what a click does.
    Accessibility::makeRowsPressable(this, [this](const QModelIndex& index) {
        setCurrentIndex(index);
        Q_EMIT cardClicked(index.row());
    });
    setAccessibleName(QStringLiteral("试题列表"));
    setModel(questionModel);
    setItemDelegate(cardDelegate);
    setFrameShape(QFrame::NoFrame);
    setSpacing(UiScale::px(cardGap));
    setLayoutMode(QListView::Batched);
    // Four rows at a time; the rest follow from the event loop. Until then a row further down has
    // no valid rectangle, which scrollToItem has to allow for.
    setBatchSize(4);
    // Card heights depend on the wrapping width, so a resize has to lay the rows out again.
    setResizeMode(QListView::Adjust);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A scroll bar that came and went would change the width, and with it every card's height.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The highlight comes from the model's HighlightedRole, not from a selection. The current
    // index still moves, and the keyboard press uses it.
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setCursor(Qt::PointingHandCursor);
    // An opaque view: scrolling then moves the painted cards instead of painting everything behind them
    // again.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // The attribute is a promise to paint every pixel; paintEvent keeps it by filling the
    // background first.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    // With nothing to scroll the bar stays, without its handle.
    setStyleSheet(QStringLiteral("QListView { border: none; }"
                                 "QScrollBar::handle:vertical:disabled { background: transparent; }"));
    // The bar is disabled when its range is empty, which is the state the style sheet matches to
    // hide the handle.
    connect(verticalScrollBar(), &QScrollBar::rangeChanged, this,
            [this](int minimum, int maximum) { verticalScrollBar()->setEnabled(maximum > minimum); });
    connect(this, &QListView::clicked, this,
            [this](const QModelIndex& index) { Q_EMIT cardClicked(index.row()); });
}

void QuestionList::keyPressEvent(QKeyEvent* event)
{
    const bool press =
        event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space;
    // Enter on the numeric pad carries KeypadModifier and still counts as a press. Ctrl+Enter or
    // Shift+Space goes on to the base class.
    if (press && currentIndex().isValid() && !(event->modifiers() & ~Qt::KeypadModifier)) {
        Q_EMIT cardClicked(currentIndex().row());
        return;
    }
    QListView::keyPressEvent(event);
}

void QuestionList::setQuestions(const QList<Question>& questions)
{
    // A duration of 0 jumps to the top at once and drops a running scroll with its completion, so
    // an animation meant for the old cards does not move the new ones.
    animator->animateTo(0, 0, QEasingCurve());
    // Must come before the model changes: the view may ask for sizes as soon as it is reset, and
    // the old layouts have the same row numbers as keys.
    cardDelegate->clearLayouts();
    questionModel->setQuestions(questions);
}

void QuestionList::setHighlighted(const QList<int>& indexes)
{
    questionModel->setHighlighted(indexes);
}

int QuestionList::cardCount() const
{
    return questionModel->rowCount();
}

bool QuestionList::isHighlighted(int index) const
{
    // An index outside the rows gives an invalid model index, whose empty data reads as false.
    return questionModel->index(index).data(QuestionModel::HighlightedRole).toBool();
}

QRect QuestionList::cardRect(int index) const
{
    return visualRect(questionModel->index(index));
}

void QuestionList::scrollToItem(int index, double alignment, int durationMs, const QEasingCurve& curve,
                                std::function<void()> done)
{
    // For an index outside the cards nothing scrolls and the completion is not called.
    if (index < 0 || index >= cardCount())
        return;
    // A card that the batches have not reached yet gets its place now, with every row before it.
    if (!cardRect(index).isValid()) {
        setLayoutMode(QListView::SinglePass);
        doItemsLayout();
        // Switched back so that later layouts are done in batches again.
        setLayoutMode(QListView::Batched);
    }
    const QRect card = cardRect(index);
    // The rectangle is relative to the viewport, so the present scroll value is added. At value
    // 300, with the card's centre at 500, a viewport 600 high and alignment 0.5, the target is 300
    // + 500 - 300 = 500. animateTo limits it to the bar's range, so the first and last cards may
    // stop short of the middle.
    const int target =
        verticalScrollBar()->value() + card.center().y() - int(viewport()->height() * alignment);
    animator->animateTo(target, durationMs, curve, std::move(done));
}

void QuestionList::paintEvent(QPaintEvent* event)
{
    {
        // The inner scope ends this painter before the base class opens its own on the same
        // viewport.
        QPainter painter(viewport());
        painter.fillRect(event->rect(), listBackground);
    }
    QListView::paintEvent(event);
}

void QuestionList::afterNextFrame(std::function<void()> callback)
{
    frameCallbacks.append(std::move(callback));
    // Asks for a frame even if nothing else changed. A hidden list is not painted, so its
    // callbacks wait until it is shown.
    viewport()->update();
}

bool QuestionList::viewportEvent(QEvent* event)
{
    const bool handled = QListView::viewportEvent(event);
    // The list of callbacks is emptied when the call is queued, so one that asks for another frame
    // is kept for that frame and does not run in this round. The queued call is bound to this list
    // and is dropped if the list is destroyed first.
    if (event->type() == QEvent::Paint && !frameCallbacks.isEmpty()) {
        // Run once the frame being painted is done.
        QMetaObject::invokeMethod(
            this,
            [this, callbacks = std::exchange(frameCallbacks, {})] {
                for (const auto& callback : callbacks)
                    callback();
            },
            Qt::QueuedConnection);
    }
    return handled;
}

QuestionPanel::QuestionPanel(ExamLogic* logic, QWidget* parent) : QWidget(parent), examLogic(logic)
{
    setObjectName(QStringLiteral("questionPanel"));

    auto* header = new PictureBox(QStringLiteral(":/assets/images/question_header.png"),
                                  PictureBox::Fit::ContainLeft, this);
    header->setObjectName(QStringLiteral("questionHeader"));
    header->setFixedSize(UiScale::px(QSize(200, 40)));

    emptyLayer = new QWidget(this);
    emptyLayer->setObjectName(QStringLiteral("questionEmptyLayer"));
    auto* picture = new PictureBox(QStringLiteral(":/assets/images/no_questions_bg.jpg"),
                                   PictureBox::Fit::Stretch, emptyLayer);
    picture->setFixedSize(UiScale::px(QSize(200, 150)));
    auto* waiting = new QLabel(QStringLiteral("等待抽取考生试题"), emptyLayer);
    waiting->setObjectName(QStringLiteral("questionEmptyText"));
    waiting->setAlignment(Qt::AlignCenter);
    waiting->setStyleSheet(UiScale::css(QStringLiteral("color: #7B8794; font-size: 16px;")));
    auto* emptyColumn = new QVBoxLayout(emptyLayer);
    emptyColumn->addStretch();
    emptyColumn->addWidget(picture, 0, Qt::AlignHCenter);
    emptyColumn->addSpacing(UiScale::px(12));
    emptyColumn->addWidget(waiting, 0, Qt::AlignHCenter);
    emptyColumn->addStretch();

    questionList = new QuestionList(this);
    connect(questionList, &QuestionList::cardClicked, this, &QuestionPanel::onCardClicked);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(UiScale::px(QMargins(16, 15, 16, 16)));
    column->setSpacing(UiScale::px(12));
    column->addWidget(header);
    column->addWidget(emptyLayer, 1);
    // Both layers have stretch 1, but rebuildLayers shows one at a time, and that one gets all the
    // room below the heading.
    column->addWidget(questionList, 1);

    if (examLogic) {
        connect(examLogic, &ExamLogic::questionsChanged, this, &QuestionPanel::rebuildLayers);
        connect(examLogic, &ExamLogic::highlightedIndexesChanged, this, &QuestionPanel::refreshHighlight);
        ListPositionController* position = examLogic->listController();
        position->attach(questionList);
        connect(position, &ListPositionController::scrollRequested, questionList,
                [this](int index, double alignment, int durationMs, const QEasingCurve& curve) {
                    // No completion is passed, so the end of such a scroll leaves
                    // scrolledToHighlight as it is.
                    questionList->scrollToItem(index, alignment, durationMs, curve);
                });
    }
    // The logic may already hold questions, for which no signal will come. Without a logic this
    // shows the waiting layer.
    rebuildLayers();
}

void QuestionPanel::rebuildLayers()
{
    const QList<Question> questions = examLogic ? examLogic->questions() : QList<Question>();
    emptyLayer->setVisible(questions.isEmpty());
    questionList->setVisible(!questions.isEmpty());
    // Has to precede refreshHighlight, which checks the highlighted indexes against the new card
    // count.
    questionList->setQuestions(questions);
    refreshHighlight();
}

void QuestionPanel::refreshHighlight()
{
    if (!examLogic)
        return;
    const QList<int> highlighted = examLogic->highlightedIndexes();
    questionList->setHighlighted(highlighted);
    // The rows are marked in any case; only the scroll depends on the flag.
    if (examLogic->scrolledToHighlight())
        return;
    // With {3, 7} both callbacks run after the same frame, and the scroll to 7 replaces the one to
    // 3, unless 3 needed no scrolling and so completed at once.
    for (const int index : highlighted) {
        if (index < 0 || index >= questionList->cardCount())
            continue;
        // After the next frame, when the cards have their places, bring the card to the middle.
        QPointer<ExamLogic> logic = examLogic;
        // The callback runs later, when the logic may be gone, so it holds a QPointer. The panel
        // needs no such guard: the callback belongs to questionList, its child, and goes with it.
        questionList->afterNextFrame([this, index, logic] {
            // Checked again because the flag can change between the request and the frame.
            if (!logic || logic->scrolledToHighlight())
                return;
            // The flag is set only when this scroll reaches its end. If another scroll replaces
            // it, the flag stays cleared and the next highlight change tries again.
            questionList->scrollToItem(index, 0.5, highlightScrollMs, ListPositionController::easeInOut(),
                                       [logic] {
                                           if (logic)
                                               logic->setScrolledToHighlight(true);
                                       });
        });
    }
}

void QuestionPanel::onCardClicked(int index)
{
    if (!examLogic)
        return;
    // Cleared before animateToItem, because refreshHighlight reads the flag when the highlight
    // changes and would otherwise skip the centring scroll.
    examLogic->setScrolledToHighlight(false);
    // Its highlight change redraws the cards, and the highlighted card is brought to the middle once more
    // after that frame.
    examLogic->animateToItem(index);
}

void QuestionPanel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // An alpha of 190 out of 255 is about 75 percent white, so what lies behind the panel shows
    // through.
    painter.setBrush(QColor(255, 255, 255, 190));
    painter.drawRoundedRect(QRectF(rect()), UiScale::px(10.0), UiScale::px(10.0));
}
