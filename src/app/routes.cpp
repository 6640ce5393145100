#include "app/routes.h"

#include "app/home/home_page.h"
#include "app/login/login_page.h"
#include "framework/widgets/navigator.h"

void Routes::registerScreens()
{
    Navigator::registerScreen(Navigator::screenClassOf<LoginPage>(), [] { return new LoginPage; });
    Navigator::registerScreen(Navigator::screenClassOf<HomePage>(), [] { return new HomePage; });
}
