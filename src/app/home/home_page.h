#pragma once

#include <QPointer>
#include <QWidget>

class HeadLogic;

// The main working screen. For now: the header strip with the teacher's head image, which opens the header
// menu.
class HomePage : public QWidget
{
    Q_OBJECT
public:
    // The header strip's height; the header menu opens right below it.
    static constexpr int headerHeight = 55;

    explicit HomePage(QWidget* parent = nullptr);

    HeadLogic* headLogic() const;

private:
    QPointer<HeadLogic> head;
};
