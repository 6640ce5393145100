#pragma once

#include <QString>
#include <exception>
#include <optional>
#include <string>

// The one failure type: carries the text the system defines for it (the server's "msg", a fixed text, or a
// local text). A transport failure (no answer, a time-out, a status outside 200 to 299) also carries the HTTP
// status, when there was an answer, and whether the certificate times point at a wrong clock on this
// computer.
class Failure : public std::exception
{
public:
    explicit Failure(QString text) : Failure(std::move(text), std::nullopt, false) {}

    static Failure transport(QString text, std::optional<int> httpStatus, bool wrongClock = false)
    {
        Failure failure(std::move(text), httpStatus, true);
        failure.clockWrong = wrongClock;
        return failure;
    }
    // "Missing required field: " + the member.
    static Failure missingField(const QString& member);
    // A member of the wrong kind: "\"member\" is not <what>".
    static Failure wrongKind(const QString& member, const QString& what);

    const QString& text() const { return message; }
    std::optional<int> httpStatus() const { return status; }
    bool transportError() const { return isTransport; }
    // TLS failed on a certificate that is not yet valid or has expired: no retry can mend it, the clock can.
    bool wrongClock() const { return clockWrong; }
    const char* what() const noexcept override { return utf8.c_str(); }

private:
    Failure(QString text, std::optional<int> httpStatus, bool transport)
        : message(std::move(text)), status(httpStatus), isTransport(transport), utf8(message.toStdString())
    {
    }

    QString message;
    std::optional<int> status;
    bool isTransport = false;
    bool clockWrong = false;
    std::string utf8;
};

// The text of any exception caught at the top of a piece of work.
QString failureText(const std::exception& error);

// The teacher's hint when a network call failed: "网络异常，请重试", or, when the computer's clock is the
// cause, clockHintText.
QString networkFailureHint(const std::exception& error);
bool isWrongClock(const std::exception& error);
inline const QString clockHintText = QStringLiteral("网络异常，请检查电脑的日期和时间");
