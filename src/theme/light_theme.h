/*
 * Declares the light themes, which keep the light brightness MyTheme returns by default.
 */
#pragma once

#include "theme/theme_descriptor.h"

class Light : public FixedTheme<MyTheme>
{
public:
    Light();
};

class Light1 : public FixedTheme<MyTheme>
{
public:
    Light1();
};

class Light2 : public FixedTheme<MyTheme>
{
public:
    Light2();
};
