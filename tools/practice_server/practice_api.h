#pragma once

// The REST API: one handler per route, found through one table. Each handler gives the envelope to send.

#include "practice_json.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QUrl>
#include <functional>

struct PracticeClass;
struct RecordedRequest;

class PracticeApi
{
public:
    struct Endpoints
    {
        std::function<QUrl()> origin; // "https://127.0.0.1:<port>"
        std::function<quint16()> relayPort;
    };
    PracticeApi(PracticeClass& data, Endpoints endpoints);

    // The answer to a request: the HTTP status and the envelope (404 and 405 for unknown routes and methods).
    PracticeJson answer(const RecordedRequest& request, int* httpStatus);

    QString issueToken();
    void revokeTokens() { tokens.clear(); }
    QString captchaAnswer(const QString& captchaId) const { return captchas.value(captchaId); }

    QString appVersion = QStringLiteral("1.0.0");
    QString appUrlWin;     // set by the server once its origin is known
    QString captchaDigits; // every captcha's answer when set; else four random digits each

    // The "data" of the questions answer for one of the student's units (texts freshly encrypted); null when
    // the student has no such unit.
    PracticeJson questionsData(int studentId, int unitId) const;

private:
    using Handler = PracticeJson (PracticeApi::*)(const RecordedRequest&);
    struct Route
    {
        const char* path;
        bool post;
        bool needsToken;
        Handler handler;
    };
    static const Route routes[];

    bool tokenValid(const RecordedRequest& request) const;

    PracticeJson captcha(const RecordedRequest& request);
    PracticeJson login(const RecordedRequest& request);
    PracticeJson validUser(const RecordedRequest& request);
    PracticeJson pullExam(const RecordedRequest& request);
    PracticeJson units(const RecordedRequest& request);
    PracticeJson questions(const RecordedRequest& request);
    PracticeJson completeUnit(const RecordedRequest& request);
    PracticeJson version(const RecordedRequest& request);
    PracticeJson configProto(const RecordedRequest& request);
    PracticeJson configEncr(const RecordedRequest& request);

    PracticeClass& data;
    Endpoints endpoints;
    QHash<QString, QString> captchas;
    QSet<QString> tokens;
};
