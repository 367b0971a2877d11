#include "ui/mform.h"

#include "audio/device.h"
#include "platform/messages.h"
#include "synth/buffer.h"

#include <QCloseEvent>

TMForm* MForm = nullptr;

namespace {
void ShowStatus(const std::string& text) { pellitra::ShowMessage(QString::fromStdString(text)); }
} // namespace

TMForm::TMForm(QWidget* parent) : QWidget(parent)
{
    ui.setupUi(this);
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(792, 566);
    connect(ui.StartButton, &QPushButton::clicked, this, [this] { StartButtonClick(ui.StartButton); });
    FormCreate(this);
}

void TMForm::FormCreate(QObject*)
{
    ErrTxt = PrepareDevice();
    if (ErrTxt != "0") {
        ShowStatus(ErrTxt);
        createFailed = true;
        return;
    }
    pellitra::FillChannel(pellitra::Channel::Right, 1000, 0, 63);
    pellitra::FillChannel(pellitra::Channel::Left, 1000, 0, 63);
    ui.StartButton->setFocus();
}

void TMForm::FormClose(QObject*)
{
    ErrTxt = CloseDevice();
    if (ErrTxt != "0")
        ShowStatus(ErrTxt);
}

void TMForm::closeEvent(QCloseEvent* event)
{
    FormClose(this);
    event->accept();
}

void TMForm::StartButtonClick(QObject*)
{
    if (ui.StartButton->text() == QLatin1String("Start")) {
        ErrTxt = GenFreq();
        if (ErrTxt != "0")
            ShowStatus(ErrTxt);
        else
            ui.StartButton->setText(QStringLiteral("Stop"));
    } else {
        ErrTxt = StopGen();
        if (ErrTxt != "0")
            ShowStatus(ErrTxt);
        else
            ui.StartButton->setText(QStringLiteral("Start"));
    }
}
