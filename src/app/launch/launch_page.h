#pragma once

#include <QWidget>

class LaunchLogic;

// The first screen: a short start-up view while its controller runs the version check and the token check;
// then the home screen or the login screen takes its place.
class LaunchPage : public QWidget
{
    Q_OBJECT
public:
    explicit LaunchPage(QWidget* parent = nullptr);

private:
    // "Still shown": this screen's route is still in the navigator's stack.
    bool isShown() const;

    LaunchLogic* logic;
};
