#pragma once

#include "base/json.h"

#include <qcoro/qcorotask.h>

// The class's exam, a student's units and questions, and unit completion.
class ExamApi
{
public:
    static QCoro::Task<Json> pullExam();
    static QCoro::Task<Json> examUnits(Json params);
    static QCoro::Task<Json> examQuestions(Json params);
    static QCoro::Task<Json> completeUnit(Json params);

    // The exact text "null" becomes empty; anything else is returned unchanged.
    static QString handleNullOrEmpty(const QString& text);
};
