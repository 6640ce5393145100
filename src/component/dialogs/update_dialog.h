#pragma once

#include "component/dialogs/update_dialog_logic.h"

#include <QFrame>

class QLabel;
class QProgressBar;
class QPushButton;
class QSpacerItem;

// The compulsory update offer over the launch screen. It cannot be dismissed: every way out ends the process.
class UpdateDialog : public QFrame
{
    Q_OBJECT
public:
    explicit UpdateDialog(const UpdateDialogRequest& request, QWidget* parent = nullptr);

    const VersionInfo& versionInfo() const { return info; }
    UpdateDialogState& state() { return *dialogState; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void redraw();

    VersionInfo info;
    UpdateDialogState* dialogState;
    QWidget* progressArea;
    QProgressBar* progressBar;
    QLabel* progressText;
    QLabel* failureText;
    QLabel* elsewhereText;
    QPushButton* leftButton;
    QPushButton* rightButton;
    QSpacerItem* buttonGap;
};
