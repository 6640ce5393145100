#pragma once

#include "models/version_info.h"
#include "services/update/update_procedure.h"

#include <QObject>
#include <functional>
#include <qcoro/qcorotask.h>

// The launch screen's two steps in turn: the version check, which offers the update (and then goes no
// further), else the token check, which opens the home screen or, after a hint, the login screen.
class LaunchLogic : public QObject
{
    Q_OBJECT
public:
    // `updateSeams` go to the update dialog; `isShown` tells whether the launch screen is still shown.
    LaunchLogic(UpdateProcedure::Seams updateSeams, std::function<bool()> isShown, QObject* parent = nullptr);

    // Both steps. Never fails.
    QCoro::Task<> _initialize();

private:
    QCoro::Task<> _checkForUpdates();
    QCoro::Task<> _showUpdateDialog(VersionInfo versionInfo);
    QCoro::Task<> _validateToken();
    void _navigateToHome();

    UpdateProcedure::Seams seams;
    std::function<bool()> shown;
};
