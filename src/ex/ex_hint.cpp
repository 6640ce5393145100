/*
 * Passes hints on to Shell, which does the showing.
 */
#include "ex/ex_hint.h"

#include "framework/shell.h"

void ExHint::toHint(const QString& text)
{
    Shell::showHint(text);
}
