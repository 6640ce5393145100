#include "app/routes.h"

#include "app/home/exam_logic.h"
#include "app/home/head/head_logic.h"
#include "app/home/head/head_menu.h"
#include "app/home/home_logic.h"
#include "app/home/home_page.h"
#include "app/home/roster_dialog.h"
#include "app/home/roster_logic.h"
#include "app/home/waiting_dialog.h"
#include "app/login/login_page.h"
#include "component/dialogs/confirm_dialog.h"
#include "component/dialogs/error_dialog.h"
#include "component/dialogs/update_dialog.h"
#include "framework/shell.h"
#include "framework/widgets/navigator.h"

void Routes::registerScreens()
{
    Navigator::registerScreen<LoginPage>();
    Navigator::registerScreen<HomePage>();
    // The names code without widgets uses are the class names the navigator compares.
    Q_ASSERT(Navigator::screenClassOf<LoginPage>() == Screens::login);
    Q_ASSERT(Navigator::screenClassOf<HomePage>() == Screens::home);
}

void Routes::registerDialogs()
{
    // A click outside and Escape close it without an answer.
    Navigator::registerDialog<ConfirmDialogRequest>([](const ConfirmDialogRequest& request) {
        return new ConfirmDialog(request.title, request.question, request.answered);
    });
    Navigator::registerDialog<ErrorDialogRequest>(
        [](const ErrorDialogRequest& request) { return new ErrorDialog(request.text); });
    Navigator::registerDialog<HeadMenuRequest>(
        [](const HeadMenuRequest& request) { return new HeadMenu(request.logic); },
        HeadMenu::options(HomePage::menuTop));
    Navigator::registerDialog<StudentsDialogRequest>([](const StudentsDialogRequest& request) {
        return new RosterDialog(request.title, request.dataSource);
    });
    Navigator::registerDialog<WaitingDialogRequest>(
        [](const WaitingDialogRequest& request) { return new WaitingDialog(request.examLogic); },
        WaitingDialog::options());
    // Neither a click on the barrier nor Escape closes it: every way out ends the process.
    DialogOptions compulsory;
    compulsory.barrierDismissible = false;
    compulsory.closeOnEscape = false;
    Navigator::registerDialog<UpdateDialogRequest>(
        [](const UpdateDialogRequest& request) { return new UpdateDialog(request); }, compulsory);
}
