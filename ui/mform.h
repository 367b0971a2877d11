#pragma once

#include "ui_mform.h"

#include "audio/device.h"
#include "ui/channels.h"

#include <QWidget>

#include <functional>
#include <optional>
#include <string>

class QCloseEvent;
class QTimer;
class TFormAbout;

class TMForm : public QWidget {
    Q_OBJECT
public:
    // Told the status text when the device cannot be prepared, before the
    // message box that shows it.
    using CreateFailureNote = std::function<void(const std::string& status)>;
    // Shows a device function's status text; by default in a message box.
    using StatusDisplay = std::function<void(const QString& status)>;

    // showStatus: how a device function's status is shown (a message box by
    // default); formula: how the channels' fills compute the block (--precise);
    // device: the fade and the sample size FormCreate opens the device with.
    explicit TMForm(QWidget* parent = nullptr, CreateFailureNote noteCreateFailure = {},
                    StatusDisplay showStatus = {},
                    pellitra::Formula formula = pellitra::Formula::Design,
                    DeviceSettings device = {});

    // True when the device could not be prepared; the window is then closed
    // before it is ever shown.
    bool CreateFailed() const { return !createError.empty(); }
    // The window the About button shows; it must outlive this one's use of it.
    void SetAboutWindow(TFormAbout* about) { aboutWindow = about; }

    // For what drives the window besides its user: each does what the
    // control's own event would.
    bool Playing() const;
    void PressStartButton();
    void PressCaptureButton();
    void PressClearButton();
    void CheckLock(QCheckBox* lock);
    QCheckBox* FrequencyLock() const { return ui.FrequencyCheckBox; }
    QCheckBox* VolumeLock() const { return ui.VolumeCheckBox; }
    void Enter(pellitra::Channel x, pellitra::Box box, const QString& text);
    QString Text(pellitra::Channel x, pellitra::Box box) const;
    // The frequency last written into channel x's half of the block, and
    // the position of its level slider.
    double PlayedFrequency(pellitra::Channel x) const { return channels->PlayedFrequency(x); }
    int Level(pellitra::Channel x) const { return channels->Level(x); }
    // The captured rows, each as Copy puts it on the clipboard, unended.
    QStringList TableRows() const;

    void FormCreate(QObject* sender);
    void FormClose(QObject* sender);
    void StartButtonClick(QObject* sender);

    // Measurement table, About window and mixer shortcut.
    void Button1Click(QObject* Sender);
    void Button2Click(QObject* Sender);
    void Button3Click(QObject* Sender);
    void BitBtn1Click(QObject* Sender);
    void SndVolButtonClick(QObject* Sender);

    // Redraws both channels' traces from the start of buf.
    void MRepaint();

    // Slider, spin-button and entry-box handlers.
    void LFreqTrackBarChange(QObject* Sender);
    void RFreqTrackBarChange(QObject* Sender);
    void LPhaseTrackBarChange(QObject* Sender);
    void RPhaseTrackBarChange(QObject* Sender);
    void LAmplitudeTrackBarChange(QObject* Sender);
    void RAmplitudeTrackBarChange(QObject* Sender);
    void LFEUpDownClick(QObject* Sender);
    void RFEUpDownClick(QObject* Sender);
    void UpDown1Click(QObject* Sender);
    void UpDown2Click(QObject* Sender);
    void LFreqEditKeyPress(QObject* Sender, QChar& Key);
    void RFreqEditKeyPress(QObject* Sender, QChar& Key);
    void LPhaseEditKeyPress(QObject* Sender, QChar& Key);
    void RPhaseEditKeyPress(QObject* Sender, QChar& Key);
    void Edit1KeyPress(QObject* Sender, QChar& Key);
    void Edit2KeyPress(QObject* Sender, QChar& Key);

signals:
    // The caption switched between "Start" and "Stop".
    void PlayingChanged(bool playing);
    // The sound server went away while playing; the caption is "Start".
    void SoundServerLost();
    void Captured(int row);
    void TableCleared();
    // A channel's half of the block was rewritten (and the trace redrawn).
    void ToneWritten();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void ConnectControls();
    void SetUpShortcuts();
    void FitCaptions();
    bool Succeeded(std::string status);
    void SetUpChannels();
    // While playing, a look every kLossPollMs at whether the server went away.
    void WatchForLoss(bool playing);
    void CheckForLoss();
    void ServerLost();

    Ui::TMForm ui;
    // Made once ui has its controls.
    std::optional<pellitra::Channels> channels;
    int NextRow = 1;
    // The mixer program found at creation; empty when there is none.
    QString SndVolPath;
    std::string createError;
    CreateFailureNote noteCreateFailure;
    StatusDisplay showStatus;
    pellitra::Formula formula;
    DeviceSettings device;
    TFormAbout* aboutWindow = nullptr; // not owned
    QTimer* lossWatch = nullptr;       // owned by the form
};
