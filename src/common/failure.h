#pragma once

#include <QString>
#include <exception>
#include <optional>
#include <string>

// The one failure type: carries the text the system defines for it (the server's "msg", a fixed text, or a
// local text). A transport failure also carries the HTTP status, when there was an answer.
class Failure : public std::exception
{
public:
    explicit Failure(QString text, std::optional<int> httpStatus = std::nullopt, bool transport = false)
        : message(std::move(text)), status(httpStatus), isTransport(transport), utf8(message.toStdString())
    {
    }

    const QString& text() const { return message; }
    std::optional<int> httpStatus() const { return status; }
    bool transportError() const { return isTransport; }
    const char* what() const noexcept override { return utf8.c_str(); }

private:
    QString message;
    std::optional<int> status;
    bool isTransport = false;
    std::string utf8;
};

// The text of any exception caught at the top of a piece of work.
QString failureText(const std::exception& error);
