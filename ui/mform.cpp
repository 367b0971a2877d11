#include "ui/mform.h"

#include "about/aboutform.h"
#include "audio/device.h"
#include "platform/accessible.h"
#include "platform/buttons.h"
#include "platform/contrast.h"
#include "platform/entrybox.h"
#include "platform/messages.h"
#include "synth/buffer.h"
#include "table/table.h"
#include "ui/mixer.h"
#include "ui/sound_servers.h"
#include "ui/trace.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QScreen>
#include <QShortcut>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string_view>
#include <utility>

using pellitra::Channel;

namespace {

// How often the window looks, while playing, whether the server went away:
// well within the second in which the user is told.
constexpr int kLossPollMs = 200;
constexpr std::string_view kOk = "0";

} // namespace

// Outside any namespace: the macro declares the resource's global initialiser.
static void InitResources() {
    Q_INIT_RESOURCE(pellitra);
}

TMForm::TMForm(QWidget* parent, CreateFailureNote noteCreateFailure, StatusDisplay showStatus,
               pellitra::Formula formula, DeviceSettings device)
    : QWidget(parent), noteCreateFailure(std::move(noteCreateFailure)),
      showStatus(showStatus ? std::move(showStatus) : StatusDisplay(pellitra::ShowMessage)),
      formula(formula), device(device) {
    // The resources sit in a static library; nothing else would pull them in.
    InitResources();
    pellitra::AnnounceAsWindow(staticMetaObject);
    ui.setupUi(this);
    ui.FImage->Over(ui.BgImage);
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    FitCaptions();
    new pellitra::DarkPaletteFit(this); // owned by the form
    pellitra::MakeHeadingCells(ui.AudiogramGrid, palette().button());
    if (const QScreen* desktop = screen()) {
        // The client area is centred: the frame is not known before the
        // window manager has framed the window.
        QRect client(QPoint(), size());
        client.moveCenter(desktop->availableGeometry().center());
        setGeometry(client);
    }
    lossWatch = new QTimer(this); // owned by the form
    lossWatch->setInterval(kLossPollMs);
    connect(lossWatch, &QTimer::timeout, this, &TMForm::CheckForLoss);
    ConnectControls();
    SetUpShortcuts();
    pellitra::ClickOnEnter(this);
    FormCreate(this);
}

// Keeps a device function's status in ErrTxt and shows it unless it is "0";
// true for "0". The status is the design's own text; where the sound server
// refused the call, the terminal gets its words first, on a line of their own.
bool TMForm::Succeeded(std::string status) {
    ErrTxt = std::move(status);
    if (ErrTxt == kOk)
        return true;
    if (const std::string said = pellitra::RefusalLine(); !said.empty())
        std::fprintf(stderr, "pellitra: %s\n", said.c_str());
    showStatus(QString::fromStdString(ErrTxt));
    return false;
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

void TMForm::SetUpShortcuts() {
    // Ctrl+Q is a Linux desktop's quit, also where the platform's key table
    // lacks it, and from the About window too; it closes this window, so
    // FormClose runs as on any close.
    auto* quit = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), this);
    quit->setContext(Qt::ApplicationShortcut);
    connect(quit, &QShortcut::activated, this, &QWidget::close);

    // A function key: no slider, box, button, check box or the grid uses it,
    // and the boxes' key handlers never see it, as it types no character.
    const QKeySequence startStopKey(Qt::Key_F5);
    auto* startStop = new QShortcut(startStopKey, this);
    startStop->setAutoRepeat(false); // a held key switches once
    connect(startStop, &QShortcut::activated, ui.StartButton, &QPushButton::click);
    const QString key = startStopKey.toString(QKeySequence::NativeText);
    const QString tip = ui.StartButton->toolTip();
    ui.StartButton->setToolTip(tip.isEmpty() ? QStringLiteral("Start or stop playing (%1)").arg(key)
                                             : QStringLiteral("%1 (%2)").arg(tip, key));
}

void TMForm::SetUpChannels() {
    channels.emplace(
        ui,
        [this] {
            MRepaint();
            emit ToneWritten();
        },
        formula);

    const struct {
        QSlider* slider;
        void (TMForm::*handler)(QObject*);
    } sliders[] = {
        {ui.RPhaseTrackBar, &TMForm::RPhaseTrackBarChange},
        {ui.LPhaseTrackBar, &TMForm::LPhaseTrackBarChange},
        {ui.RFreqTrackBar, &TMForm::RFreqTrackBarChange},
        {ui.LFreqTrackBar, &TMForm::LFreqTrackBarChange},
        {ui.RAmplitudeTrackBar, &TMForm::RAmplitudeTrackBarChange},
        {ui.LAmplitudeTrackBar, &TMForm::LAmplitudeTrackBarChange},
    };
    for (const auto& s : sliders)
        connect(s.slider, &QSlider::valueChanged, this,
                [this, s] { (this->*s.handler)(s.slider); });

    const struct {
        pellitra::UpDown* spin;
        void (TMForm::*handler)(QObject*);
    } spins[] = {
        {ui.RFEUpDown, &TMForm::RFEUpDownClick},
        {ui.LFEUpDown, &TMForm::LFEUpDownClick},
        {ui.UpDown2, &TMForm::UpDown2Click},
        {ui.UpDown1, &TMForm::UpDown1Click},
    };
    for (const auto& s : spins)
        connect(s.spin, &pellitra::UpDown::clicked, this,
                [this, s] { (this->*s.handler)(s.spin); });

    // Only filtered text gets into a frequency or phase box.
    using pellitra::OtherInput;
    const struct {
        QLineEdit* box;
        void (TMForm::*handler)(QObject*, QChar&);
        OtherInput other;
    } boxes[] = {
        {ui.RPhaseEdit, &TMForm::RPhaseEditKeyPress, OtherInput::Filtered},
        {ui.LPhaseEdit, &TMForm::LPhaseEditKeyPress, OtherInput::Filtered},
        {ui.RFreqEdit, &TMForm::RFreqEditKeyPress, OtherInput::Filtered},
        {ui.LFreqEdit, &TMForm::LFreqEditKeyPress, OtherInput::Filtered},
        {ui.Edit2, &TMForm::Edit2KeyPress, OtherInput::Accepted},
        {ui.Edit1, &TMForm::Edit1KeyPress, OtherInput::Accepted},
    };
    for (const auto& b : boxes)
        pellitra::WatchEntryBox(b.box, std::bind_front(b.handler, this), b.other);
}

void TMForm::FitCaptions() {
    // The labels size themselves to their text, so a desktop font wider than
    // the one the layout was drawn with does not cut them off.
    for (QLabel* label : findChildren<QLabel*>())
        label->resize(std::max(label->width(), label->sizeHint().width()), label->height());
}

void TMForm::FormCreate(QObject*) {
    std::string status = PrepareDevice(device);
    if (status != "0" && noteCreateFailure)
        noteCreateFailure(status);
    if (!Succeeded(std::move(status))) {
        createError = ErrTxt;
        return;
    }
    SndVolPath = pellitra::FindMixer();
    pellitra::SetUpMixerButton(ui.SndVolButton, SndVolPath);
    // One frame past the layer's last column: a flat-capped line leaves out
    // its end point, so the last column is drawn only by a line on to a frame
    // beyond the right edge (402 columns, 403 frames).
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
    WatchForLoss(false);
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
        if (Succeeded(GenFreq())) {
            ui.StartButton->setText(QStringLiteral("Stop"));
            WatchForLoss(true);
            emit PlayingChanged(true);
        }
        return;
    }
    // With the server gone the tone has stopped already: no failure to show.
    const bool lost = DeviceLost();
    std::string status = StopGen();
    if (lost) {
        ErrTxt = std::string(kOk);
        ServerLost();
        return;
    }
    if (Succeeded(std::move(status))) {
        ui.StartButton->setText(QStringLiteral("Start"));
        WatchForLoss(false);
        emit PlayingChanged(false);
    }
}

// The audio threads only set a flag; the interface thread looks at it, so
// nothing of theirs ever waits on this one.
void TMForm::WatchForLoss(bool playing) {
    if (playing)
        lossWatch->start();
    else
        lossWatch->stop();
}

void TMForm::CheckForLoss() {
    if (DeviceLost())
        ServerLost();
}

// Nothing plays any more, so the caption says so; Start fails until the
// server is back, then plays.
void TMForm::ServerLost() {
    WatchForLoss(false);
    ui.StartButton->setText(QStringLiteral("Start"));
    std::fputs("pellitra: the sound server went away; Start plays again once it is back\n", stderr);
    emit PlayingChanged(false);
    emit SoundServerLost();
}

bool TMForm::Playing() const {
    return ui.StartButton->text() != QLatin1String("Start");
}

void TMForm::PressStartButton() {
    ui.StartButton->click();
}

void TMForm::PressCaptureButton() {
    ui.Button1->click();
}

void TMForm::PressClearButton() {
    ui.Button2->click();
}

void TMForm::CheckLock(QCheckBox* lock) {
    if (!lock->isChecked())
        lock->click();
}

void TMForm::Enter(Channel x, pellitra::Box box, const QString& text) {
    channels->Enter(x, box, text);
}

QString TMForm::Text(Channel x, pellitra::Box box) const {
    return channels->Text(x, box);
}

QStringList TMForm::TableRows() const {
    return pellitra::TableRows(ui.AudiogramGrid, NextRow);
}

void TMForm::Button1Click(QObject*) {
    const int row = NextRow;
    NextRow = pellitra::CaptureRow(ui.AudiogramGrid, NextRow, ui.LFreqEdit->text(),
                                   ui.Edit1->text(), ui.RFreqEdit->text(), ui.Edit2->text());
    emit Captured(row);
}

void TMForm::Button2Click(QObject*) {
    NextRow = pellitra::ClearTable(ui.AudiogramGrid);
    emit TableCleared();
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

// The named handlers of the channel controls; L-named controls drive the
// right channel, R-named ones the left.
void TMForm::LFreqTrackBarChange(QObject*) {
    channels->FreqTrackBarChange(Channel::Right);
}
void TMForm::RFreqTrackBarChange(QObject*) {
    channels->FreqTrackBarChange(Channel::Left);
}
void TMForm::LPhaseTrackBarChange(QObject*) {
    channels->PhaseTrackBarChange(Channel::Right);
}
void TMForm::RPhaseTrackBarChange(QObject*) {
    channels->PhaseTrackBarChange(Channel::Left);
}
void TMForm::LAmplitudeTrackBarChange(QObject*) {
    channels->AmplitudeTrackBarChange(Channel::Right);
}
void TMForm::RAmplitudeTrackBarChange(QObject*) {
    channels->AmplitudeTrackBarChange(Channel::Left);
}

void TMForm::LFEUpDownClick(QObject*) {
    channels->FreqUpDownClick(Channel::Right);
}
void TMForm::RFEUpDownClick(QObject*) {
    channels->FreqUpDownClick(Channel::Left);
}
void TMForm::UpDown1Click(QObject*) {
    channels->VolumeUpDownClick(Channel::Right);
}
void TMForm::UpDown2Click(QObject*) {
    channels->VolumeUpDownClick(Channel::Left);
}

void TMForm::LFreqEditKeyPress(QObject*, QChar& Key) {
    channels->FreqEditKeyPress(Channel::Right, Key);
}
void TMForm::RFreqEditKeyPress(QObject*, QChar& Key) {
    channels->FreqEditKeyPress(Channel::Left, Key);
}
void TMForm::LPhaseEditKeyPress(QObject*, QChar& Key) {
    channels->PhaseEditKeyPress(Channel::Right, Key);
}
void TMForm::RPhaseEditKeyPress(QObject*, QChar& Key) {
    channels->PhaseEditKeyPress(Channel::Left, Key);
}
void TMForm::Edit1KeyPress(QObject*, QChar& Key) {
    channels->VolumeEditKeyPress(Channel::Right, Key);
}
void TMForm::Edit2KeyPress(QObject*, QChar& Key) {
    channels->VolumeEditKeyPress(Channel::Left, Key);
}
