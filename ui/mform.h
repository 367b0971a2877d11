#pragma once

#include "ui_mform.h"

#include <QWidget>

class QCloseEvent;
class QPainter;

class TMForm : public QWidget {
    Q_OBJECT
public:
    explicit TMForm(QWidget* parent = nullptr);

    // True when the device could not be prepared; the window is then closed
    // before it is ever shown.
    bool CreateFailed() const { return createFailed; }

    void FormCreate(QObject* sender);
    void FormClose(QObject* sender);
    void StartButtonClick(QObject* sender);

    // Redraws both channels' traces from the start of buf.
    void MRepaint();

    // Slider, spin-button and entry-box handlers.

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void ConnectControls();
    void FitCaptions();
    void MakeHeadingCells();
    void DrawTrace(QPainter& painter, const QColor& colour, int channel) const;

    Ui::TMForm ui;
    bool createFailed = false;
};

extern TMForm* MForm;
