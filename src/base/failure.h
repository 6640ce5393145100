#pragma once

#include <QString>
#include <exception>
#include <optional>
#include <string>

// The one failure type: carries the text the system defines for it (the server's "msg", a fixed text, or a
// local text). A transport failure (no answer, a time-out, a status outside 200 to 299) also carries the HTTP
// status, when there was an answer.
class Failure : public std::exception
{
public:
    explicit Failure(QString text) : Failure(std::move(text), std::nullopt, false) {}

    static Failure transport(QString text, std::optional<int> httpStatus)
    {
        return Failure(std::move(text), httpStatus, true);
    }
    // "Missing required field: " + the member.
    static Failure missingField(const QString& member);
    // A member of the wrong kind: "\"member\" is not <what>".
    static Failure wrongKind(const QString& member, const QString& what);

    const QString& text() const { return message; }
    std::optional<int> httpStatus() const { return status; }
    bool transportError() const { return isTransport; }
    const char* what() const noexcept override { return utf8.c_str(); }

private:
    Failure(QString text, std::optional<int> httpStatus, bool transport)
        : message(std::move(text)), status(httpStatus), isTransport(transport), utf8(message.toStdString())
    {
    }

    QString message;
    std::optional<int> status;
    bool isTransport = false;
    std::string utf8;
};

// The text of any exception caught at the top of a piece of work.
QString failureText(const std::exception& error);
