#pragma once

#include <QPalette>
#include <QPointer>
#include <QUrl>
#include <QWidget>
#include <qcoro/qcorotask.h>

class LoginLogic;
class OutlinedField;
class QLabel;
class QPushButton;
class TextController;

// The login screen: class password, captcha and the login button in a 300-unit column. It shows what its
// LoginLogic holds and forwards the clicks; Enter in a field does not log in.
class LoginPage : public QWidget
{
    Q_OBJECT
public:
    explicit LoginPage(QWidget* parent = nullptr);

    LoginLogic* logic() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void bind(OutlinedField* field, TextController& controller);
    void showCaptchaPicture();
    QCoro::Task<> loadPicture(QUrl url, quint64 generation);
    void setPicture(const QImage& image);
    void applyThemeColours();
    void fetchCaptcha();

    QPointer<LoginLogic> loginLogic;
    OutlinedField* passwordField;
    OutlinedField* captchaField;
    QLabel* captchaImage;
    QPushButton* loginButton;
    quint64 pictureGeneration = 0;
    bool firstFrameDrawn = false;
    QPalette themePalette;
};
