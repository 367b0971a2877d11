#pragma once

#include "synth/buffer.h"
#include "synth/format.h"

#include <QChar>
#include <QString>

#include <array>
#include <functional>
#include <optional>

class QCheckBox;
class QLineEdit;
class QSlider;
namespace Ui {
class TMForm;
}

namespace pellitra {

class UpDown;

// A channel's entry boxes.
enum class Box { Frequency, Phase, Volume };

// What the controls of the two channels do: the sliders, the spin buttons,
// the locks and the entry boxes. Each behaviour is written once for either
// channel; the main window's named handlers call it.
class Channels {
public:
    // Works on the controls of ui, which must outlive it; repaint redraws
    // the traces after each fill, which computes the block by formula.
    Channels(const Ui::TMForm& ui, std::function<void()> repaint,
             Formula formula = Formula::Design);
    // The controls point at the busy flags held here.
    Channels(const Channels&) = delete;
    Channels& operator=(const Channels&) = delete;

    void FreqTrackBarChange(Channel x);
    void PhaseTrackBarChange(Channel x);
    void AmplitudeTrackBarChange(Channel x);
    void FreqUpDownClick(Channel x);
    void VolumeUpDownClick(Channel x);
    void FreqEditKeyPress(Channel x, QChar& key);
    void PhaseEditKeyPress(Channel x, QChar& key);
    void VolumeEditKeyPress(Channel x, QChar& key);

    // Puts text into a box of channel x and presses Enter there, as typing
    // it would; a value that the box refuses is refused as typed.
    void Enter(Channel x, Box box, const QString& text);
    QString Text(Channel x, Box box) const;
    double PlayedFrequency(Channel x) const { return played[static_cast<std::size_t>(x)]; }
    int Level(Channel x) const;

private:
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

    const ChannelControls& Controls(Channel x) const {
        return channels[static_cast<std::size_t>(x)];
    }
    QLineEdit* BoxOf(Channel x, Box box) const;
    void Fill(Channel x, double frequency, double phase);
    // The frequency box's text as a frequency to play, or none: the box then
    // shows the slider's position again.
    std::optional<double> TypedFrequency(const ChannelControls& c);
    bool TakeText(const QLineEdit* box, QChar& key);
    void FilterKey(QChar& key) const;

    std::array<ChannelControls, 2> channels;
    // Checked, a lock moves the other channel's slider with this one's.
    const QCheckBox* frequencyLock;
    const QCheckBox* volumeLock;
    std::function<void()> repaint;
    Formula formula;
    std::array<double, 2> played{};
    // Copy of a box's text taken by the frequency and phase key handlers.
    std::array<char16_t, 256> EditText{};
    int RPhaseEditBusy = 0;
    int LPhaseEditBusy = 0;
    int RFreqEditBusy = 0;
    int LFreqEditBusy = 0;
};

} // namespace pellitra
