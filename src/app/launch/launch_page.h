#pragma once

#include "models/version_info.h"

#include <QWidget>
#include <qcoro/qcorotask.h>

// The first screen: a short start-up view while the version check and the token check run; then the home
// screen or the login screen takes its place.
class LaunchPage : public QWidget
{
    Q_OBJECT
public:
    explicit LaunchPage(QWidget* parent = nullptr);

private:
    QCoro::Task<> _initialize();
    QCoro::Task<> _checkForUpdates();
    QCoro::Task<> _showUpdateDialog(VersionInfo versionInfo);
    QCoro::Task<> _validateToken();
    void _navigateToHome();

    // "Still shown": this screen's route is still in the navigator's stack.
    bool isShown() const;
};
