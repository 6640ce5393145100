#pragma once

#include "app/home/exam_logic.h"

#include <QAbstractListModel>
#include <QEasingCurve>
#include <QList>
#include <QListView>
#include <QPointer>
#include <QStaticText>
#include <QStyledItemDelegate>
#include <functional>

class ClockTimer;
class QScrollBar;

// Moves a scroll bar's value to a target along an easing curve, one step a frame on the clock (so tests move
// it by hand); the last step lands on the end of the duration.
class ScrollAnimator : public QObject
{
    Q_OBJECT
public:
    explicit ScrollAnimator(QScrollBar* bar, QObject* parent = nullptr);

    void animateTo(int value, int durationMs, const QEasingCurve& curve, std::function<void()> done = {});
    bool isRunning() const;

private:
    void step();

    QPointer<QScrollBar> bar;
    ClockTimer* frameTimer;
    int from = 0;
    int to = 0;
    qint64 startMs = 0;
    int durationMs = 0;
    QEasingCurve curve;
    std::function<void()> done;
};

// The questions as list rows, with the highlighted indexes.
class QuestionModel : public QAbstractListModel
{
    Q_OBJECT
public:
    enum Role
    {
        TitleRole = Qt::UserRole + 1,
        AnswerRole,
        HighlightedRole,
    };

    using QAbstractListModel::QAbstractListModel;

    void setQuestions(const QList<Question>& questions);
    void setHighlighted(const QList<int>& indexes);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    QList<Question> questions;
    QList<int> highlighted;
};

// Draws one question card: the title block with its icon, a gap of 10, the answer block in smaller, dimmer
// text; both texts wrap and are never cut. Each card's texts are laid out once per width and kept.
class QuestionCardDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    explicit QuestionCardDelegate(QObject* parent = nullptr);

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    void clearLayouts();

private:
    // Where the parts of one card go, for a card at the origin.
    struct Layout
    {
        QStaticText title;
        QStaticText answer;
        QRect titleBlock;
        QPoint titleText;
        QRect answerBlock;
        QPoint answerText;
        int height = 0;
    };
    const Layout& layoutFor(const QModelIndex& index, int width) const;

    QFont titleFont;
    QFont answerFont;
    QPixmap questionIcon;
    QPixmap answerIcon;
    mutable QHash<QPair<int, int>, Layout> layouts; // by (row, width)
};

// The scrollable list of question cards, in the order of the questions. Rows are laid out in small batches,
// so the first frame does not wait for 200 long answers.
class QuestionList : public QListView
{
    Q_OBJECT
public:
    explicit QuestionList(QWidget* parent = nullptr);

    void setQuestions(const QList<Question>& questions);
    void setHighlighted(const QList<int>& indexes);
    int cardCount() const;
    bool isHighlighted(int index) const;
    // The card's rectangle in the view's viewport.
    QRect cardRect(int index) const;

    // Scrolls so that the card's centre stands at `alignment` of the view's height (0.5: the middle).
    void scrollToItem(int index, double alignment, int durationMs, const QEasingCurve& curve,
                      std::function<void()> done = {});
    // Runs the callback once the next frame of the list has been painted.
    void afterNextFrame(std::function<void()> callback);

Q_SIGNALS:
    // A click on a card, or Enter or Space on the current one.
    void cardClicked(int index);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QuestionModel* questionModel;
    QuestionCardDelegate* cardDelegate;
    ScrollAnimator* animator;
    QList<std::function<void()>> frameCallbacks;
};

// The question panel: the heading picture, then either the waiting picture and text (no questions) or the
// list of question cards, which the practice controller scrolls through its list-position controller.
class QuestionPanel : public QWidget
{
    Q_OBJECT
public:
    explicit QuestionPanel(ExamLogic* examLogic, QWidget* parent = nullptr);

    QuestionList* list() const { return questionList; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void rebuildLayers();
    void refreshHighlight();
    void onCardClicked(int index);

    QPointer<ExamLogic> examLogic;
    QWidget* emptyLayer;
    QuestionList* questionList;
};
