#include "ui/mform.h"

#include "about/aboutform.h"
#include "about/mixer.h"
#include "audio/device.h"
#include "platform/buttons.h"
#include "platform/messages.h"
#include "synth/buffer.h"
#include "table/table.h"
#include "ui/trace.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QScreen>

#include <algorithm>

namespace {

// Keeps a device function's status in ErrTxt and shows it unless it is "0";
// true for "0".
bool Succeeded(std::string status) {
    ErrTxt = std::move(status);
    if (ErrTxt == "0")
        return true;
    pellitra::ShowMessage(QString::fromStdString(ErrTxt));
    return false;
}

} // namespace

// Outside any namespace: the macro declares the resource's global initialiser.
static void InitResources() {
    Q_INIT_RESOURCE(pellitra);
}

TMForm::TMForm(QWidget* parent) : QWidget(parent) {
    // The resources sit in a static library; nothing else would pull them in.
    InitResources();
    ui.setupUi(this);
    ui.FImage->Over(ui.BgImage);
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    FitCaptions();
    MakeHeadingCells();
    if (const QScreen* desktop = screen()) {
        // The client area is centred: the frame is not known before the
        // window manager has framed the window.
        QRect client(QPoint(), size());
        client.moveCenter(desktop->availableGeometry().center());
        setGeometry(client);
    }
    ConnectControls();
    pellitra::ClickOnEnter(this);
    FormCreate(this);
}

void TMForm::ConnectControls() {
    // In the order the window definition lists the controls.
    connect(ui.StartButton, &QPushButton::clicked, this,
            [this] { StartButtonClick(ui.StartButton); });
    SetUpChannels();
    connect(ui.Button3, &QPushButton::clicked, this, [this] { Button3Click(ui.Button3); });
    connect(ui.Button1, &QPushButton::clicked, this, [this] { Button1Click(ui.Button1); });
    connect(ui.BitBtn1, &QPushButton::clicked, this, [this] { BitBtn1Click(ui.BitBtn1); });
    connect(ui.Button2, &QPushButton::clicked, this, [this] { Button2Click(ui.Button2); });
    connect(ui.SndVolButton, &QToolButton::clicked, this,
            [this] { SndVolButtonClick(ui.SndVolButton); });
}

void TMForm::FitCaptions() {
    // The labels size themselves to their text, so a desktop font wider than
    // the one the layout was drawn with does not cut them off.
    for (QLabel* label : findChildren<QLabel*>())
        label->resize(std::max(label->width(), label->sizeHint().width()), label->height());
}

void TMForm::MakeHeadingCells() {
    // Row 0 and column 0 are the grid's fixed heading cells: they keep the
    // texts that Copy reads, neither selectable nor editable, and the header
    // views show them. A condensed face keeps headings such as "R Frequency"
    // whole in a 64-pixel column.
    QTableWidget* grid = ui.AudiogramGrid;
    const QBrush face = palette().button();
    QFont headingFont = grid->font();
    headingFont.setStretch(QFont::Condensed);
    for (int row = 0; row < grid->rowCount(); ++row) {
        for (int column = 0; column < grid->columnCount(); ++column) {
            if (row != 0 && column != 0)
                continue;
            auto* cell = new QTableWidgetItem; // owned by the grid
            cell->setFlags(Qt::ItemIsEnabled);
            cell->setBackground(face);
            cell->setFont(headingFont);
            grid->setItem(row, column, cell);
        }
    }
    pellitra::FixHeadings(grid, headingFont);
}

void TMForm::FormCreate(QObject*) {
    if (!Succeeded(PrepareDevice())) {
        createFailed = true;
        return;
    }
    SndVolPath = pellitra::FindMixer();
    pellitra::SetUpMixerButton(ui.SndVolButton, SndVolPath);
    pellitra::width = ui.FImage->ClipRight() + 1;
    LFreqTrackBarChange(this);
    RFreqTrackBarChange(this);
    LPhaseTrackBarChange(this);
    RPhaseTrackBarChange(this);
    LAmplitudeTrackBarChange(this);
    RAmplitudeTrackBarChange(this);
    NextRow = 1;
    pellitra::WriteTableHeadings(ui.AudiogramGrid);
    ui.StartButton->setFocus();
}

void TMForm::FormClose(QObject*) {
    Succeeded(CloseDevice());
}

void TMForm::closeEvent(QCloseEvent* event) {
    FormClose(this);
    event->accept();
    // The program ends with the main window, even while About is open.
    QCoreApplication::quit();
}

void TMForm::StartButtonClick(QObject*) {
    if (ui.StartButton->text() == QLatin1String("Start")) {
        if (Succeeded(GenFreq()))
            ui.StartButton->setText(QStringLiteral("Stop"));
    } else {
        if (Succeeded(StopGen()))
            ui.StartButton->setText(QStringLiteral("Start"));
    }
}

void TMForm::Button1Click(QObject*) {
    NextRow = pellitra::CaptureRow(ui.AudiogramGrid, NextRow, ui.LFreqEdit->text(),
                                   ui.Edit1->text(), ui.RFreqEdit->text(), ui.Edit2->text());
}

void TMForm::Button2Click(QObject*) {
    NextRow = pellitra::ClearTable(ui.AudiogramGrid);
}

void TMForm::Button3Click(QObject*) {
    pellitra::CopyToClipboard(pellitra::ClipboardText(ui.AudiogramGrid, NextRow));
}

void TMForm::BitBtn1Click(QObject*) {
    if (aboutWindow)
        aboutWindow->ShowInFront();
}

void TMForm::SndVolButtonClick(QObject*) {
    pellitra::StartMixer(SndVolPath);
}

void TMForm::MRepaint() {
    ui.FImage->Draw(buf.get(), pellitra::width);
}
