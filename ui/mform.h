#pragma once

#include "ui_mform.h"

#include "synth/buffer.h"

#include <QWidget>

#include <array>

class QCloseEvent;
class TFormAbout;

class TMForm : public QWidget {
    Q_OBJECT
public:
    explicit TMForm(QWidget* parent = nullptr);

    // True when the device could not be prepared; the window is then closed
    // before it is ever shown.
    bool CreateFailed() const { return createFailed; }
    // The window the About button shows; it must outlive this one's use of it.
    void SetAboutWindow(TFormAbout* about) { aboutWindow = about; }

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

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void ConnectControls();
    void FitCaptions();
    void MakeHeadingCells();

    // The controls of one channel, and the busy flags of its boxes.
    struct ChannelControls {
        QSlider* freq = nullptr;
        UpDown* freqSpin = nullptr;
        QLineEdit* freqEdit = nullptr;
        QSlider* phase = nullptr;
        QLineEdit* phaseEdit = nullptr;
        QSlider* volume = nullptr;
        UpDown* volumeSpin = nullptr;
        QLineEdit* volumeEdit = nullptr;
        int* freqBusy = nullptr;
        int* phaseBusy = nullptr;
    };

    void SetUpChannels();
    const ChannelControls& Controls(pellitra::Channel x) const {
        return channels[static_cast<std::size_t>(x)];
    }
    void Fill(pellitra::Channel x, double frequency, double phase);
    void FreqTrackBarChange(pellitra::Channel x);
    void PhaseTrackBarChange(pellitra::Channel x);
    void AmplitudeTrackBarChange(pellitra::Channel x);
    static void UpDownClick(const UpDown* spin, QSlider* slider);
    bool TakeText(const QLineEdit* box, QChar& key);
    void FilterKey(QChar& key) const;
    void FreqEditKeyPress(pellitra::Channel x, QChar& key);
    void PhaseEditKeyPress(pellitra::Channel x, QChar& key);
    void VolumeEditKeyPress(pellitra::Channel x, QChar& key);

    Ui::TMForm ui;
    std::array<ChannelControls, 2> channels{};
    // Copy of a box's text taken by the frequency and phase key handlers.
    std::array<char16_t, 256> EditText{};
    int RPhaseEditBusy = 0;
    int LPhaseEditBusy = 0;
    int RFreqEditBusy = 0;
    int LFreqEditBusy = 0;
    int NextRow = 1;
    // The mixer program found at creation; empty when there is none.
    QString SndVolPath;
    bool createFailed = false;
    TFormAbout* aboutWindow = nullptr; // not owned
};
