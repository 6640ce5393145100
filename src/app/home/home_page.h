#pragma once

#include "app/home/home_page_logic.h"

#include <QList>
#include <QWidget>
#include <memory>

class ActionButton;
class HeadLogic;
class TimerPanel;

// The main working screen: header, action buttons, the left panel (connection, examinee, log) and the right
// area (questions, timer). What the buttons do is HomePageState's (home_page_logic.h); the screen draws and
// forwards the clicks.
class HomePage : public QWidget
{
    Q_OBJECT
public:
    // The header strip's height, and where the header menu opens (it overlaps the lower part of the header).
    static constexpr int headerHeight = 95;
    static constexpr int menuTop = 55;

    explicit HomePage(QWidget* parent = nullptr);
    ~HomePage() override;

    HomePageState& state() { return *pageState; }
    HeadLogic* headLogic() const;

private:
    QWidget* buildHeader();
    QWidget* buildActionRow();
    QWidget* buildLeftPanel();
    QWidget* buildRightPanel();
    void refresh();

    std::unique_ptr<HomePageState> pageState;
    QList<ActionButton*> actionButtons;
    TimerPanel* timerPanel = nullptr;
};
