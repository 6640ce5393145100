#pragma once

#include <QPointer>
#include <QWidget>

class ExamLogic;
class HomeLogic;
class QLabel;
class QListWidget;
class QPushButton;

// A heading strip whose look is the picture alone, fitted and aligned to the left.
QWidget* makeSectionHeader(const QString& picture, QWidget* parent);

// The login code for the examinee's client and the link status with the "连接" button, on dark.
class ConnectPanel : public QWidget
{
    Q_OBJECT
public:
    // The button works only while there is no link and none is being made (HomeLogic::canConnect).
    explicit ConnectPanel(HomeLogic* homeLogic, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void rebuild();

    QPointer<HomeLogic> homeLogic;
    QLabel* loginCode;
    QLabel* status;
    QPushButton* connectButton;
};

// The operation log, newest first, one line per entry: time, a space, the message.
class SystemLogPanel : public QWidget
{
    Q_OBJECT
public:
    explicit SystemLogPanel(HomeLogic* homeLogic, QWidget* parent = nullptr);

private:
    void rebuild();

    QPointer<HomeLogic> homeLogic;
    QListWidget* list;
};

// The examinee's details: five rows of label and value; a value wraps and is never cut (the rows scroll
// when they are longer than the panel).
class UserInfoPanel : public QWidget
{
    Q_OBJECT
public:
    explicit UserInfoPanel(ExamLogic* examLogic, QWidget* parent = nullptr);

private:
    void rebuild();

    QPointer<ExamLogic> examLogic;
    QList<QLabel*> values;
};
