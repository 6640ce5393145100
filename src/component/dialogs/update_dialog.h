#pragma once

#include "models/version_info.h"

#include <QFrame>

class QPushButton;

// The compulsory update offer over the launch screen. It cannot be dismissed: every way out ends the process.
// The download and installation of the new version are not offered yet; until they are, leaving is the
// only way out.
class UpdateDialog : public QFrame
{
    Q_OBJECT
public:
    explicit UpdateDialog(VersionInfo versionInfo, QWidget* parent = nullptr);

    const VersionInfo& versionInfo() const { return info; }

private:
    // Ends the process with exit code 0.
    static void _exitApp();

    VersionInfo info;
};
