#pragma once

#include "ui_aboutform.h"

#include <QString>
#include <QWidget>

class QKeyEvent;
class QShowEvent;

// The About window; created hidden at start-up, shown without modality.
class TFormAbout : public QWidget {
    Q_OBJECT
public:
    explicit TFormAbout(QWidget* parent = nullptr);

    // Shows the window, or only brings it to the front when it is open.
    void ShowInFront();

    void FormShow(QObject* sender);
    void Label2Click(QObject* sender);
    void Label3Click(QObject* sender);
    void Button1Click(QObject* sender);

    static QString WebUrl();
    static QString MailUrl();

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Ui::TFormAbout ui;
};
