// The channel controls: sliders, spin buttons, locks and entry boxes.

#include "ui/mform.h"

#include "platform/entrybox.h"
#include "platform/numtext.h"
#include "synth/buffer.h"
#include "synth/units.h"

#include <algorithm>
#include <cstdint>
#include <functional>

using pellitra::Channel;

namespace {

// The frequency and volume locks use this to find the slider that must follow the one just moved.
Channel Other(Channel x) {
    return x == Channel::Left ? Channel::Right : Channel::Left;
}

// Set for exactly as long as a key handler runs, cleared on every way out.
class BusyScope {
public:
    // Holds a reference to the caller's flag, so the flag must outlive the scope. While it is 1, a
    // slider handler that tests it returns at once, and the key handler can move the slider
    // without its typed text being overwritten.
    explicit BusyScope(int& flag) : flag(flag) { flag = 1; }
    ~BusyScope() { flag = 0; }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

private:
    int& flag;
};

// A box whose text has already reached this length accepts no further key; TakeText makes the test
// before the key is looked at.
constexpr int kMaxTypedLength = 62;

// Both marks count as the decimal separator, so FilterKey lets a text hold one or the other but
// not both.
bool IsSeparator(char16_t c) {
    return c == u',' || c == u'.';
}

// A box shows the start of a new text, not its end, so a long value reads
// from its first digit.
void SetBoxText(QLineEdit* box, const QString& text) {
    box->setText(text);
    box->setCursorPosition(0);
}

} // namespace

void TMForm::SetUpChannels() {
    // L-named controls drive the right channel, R-named ones the left.
    channels[static_cast<std::size_t>(Channel::Left)] = {
        ui.RFreqTrackBar,      ui.RFEUpDown, ui.RFreqEdit, ui.RPhaseTrackBar, ui.RPhaseEdit,
        ui.RAmplitudeTrackBar, ui.UpDown2,   ui.Edit2,     &RFreqEditBusy,    &RPhaseEditBusy};
    channels[static_cast<std::size_t>(Channel::Right)] = {
        ui.LFreqTrackBar,      ui.LFEUpDown, ui.LFreqEdit, ui.LPhaseTrackBar, ui.LPhaseEdit,
        ui.LAmplitudeTrackBar, ui.UpDown1,   ui.Edit1,     &LFreqEditBusy,    &LPhaseEditBusy};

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
    // Each lambda copies its table row, because the table is a local that is gone by the time a
    // slider moves. The connection also fires when code calls setValue with a new position, which
    // the locks, spin buttons and entry boxes rely on.
    for (const auto& s : sliders)
        connect(s.slider, &QSlider::valueChanged, this,
                [this, s] { (this->*s.handler)(s.slider); });

    const struct {
        UpDown* spin;
        void (TMForm::*handler)(QObject*);
    } spins[] = {
        {ui.RFEUpDown, &TMForm::RFEUpDownClick},
        {ui.LFEUpDown, &TMForm::LFEUpDownClick},
        {ui.UpDown2, &TMForm::UpDown2Click},
        {ui.UpDown1, &TMForm::UpDown1Click},
    };
    for (const auto& s : spins)
        connect(s.spin, &UpDown::clicked, this, [this, s] { (this->*s.handler)(s.spin); });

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
    // Binding the handler to this form leaves two arguments open, the sender and the key. The key
    // is passed by reference so that a handler can change it.
    for (const auto& b : boxes)
        pellitra::WatchEntryBox(b.box, std::bind_front(b.handler, this), b.other);
}

void TMForm::LFreqTrackBarChange(QObject*) {
    FreqTrackBarChange(Channel::Right);
}
void TMForm::RFreqTrackBarChange(QObject*) {
    FreqTrackBarChange(Channel::Left);
}
void TMForm::LPhaseTrackBarChange(QObject*) {
    PhaseTrackBarChange(Channel::Right);
}
void TMForm::RPhaseTrackBarChange(QObject*) {
    PhaseTrackBarChange(Channel::Left);
}
void TMForm::LAmplitudeTrackBarChange(QObject*) {
    AmplitudeTrackBarChange(Channel::Right);
}
void TMForm::RAmplitudeTrackBarChange(QObject*) {
    AmplitudeTrackBarChange(Channel::Left);
}

void TMForm::LFEUpDownClick(QObject*) {
    UpDownClick(ui.LFEUpDown, ui.LFreqTrackBar);
}
void TMForm::RFEUpDownClick(QObject*) {
    UpDownClick(ui.RFEUpDown, ui.RFreqTrackBar);
}
void TMForm::UpDown1Click(QObject*) {
    UpDownClick(ui.UpDown1, ui.LAmplitudeTrackBar);
}
void TMForm::UpDown2Click(QObject*) {
    UpDownClick(ui.UpDown2, ui.RAmplitudeTrackBar);
}

void TMForm::LFreqEditKeyPress(QObject*, QChar& Key) {
    FreqEditKeyPress(Channel::Right, Key);
}
void TMForm::RFreqEditKeyPress(QObject*, QChar& Key) {
    FreqEditKeyPress(Channel::Left, Key);
}
void TMForm::LPhaseEditKeyPress(QObject*, QChar& Key) {
    PhaseEditKeyPress(Channel::Right, Key);
}
void TMForm::RPhaseEditKeyPress(QObject*, QChar& Key) {
    PhaseEditKeyPress(Channel::Left, Key);
}
void TMForm::Edit1KeyPress(QObject*, QChar& Key) {
    VolumeEditKeyPress(Channel::Right, Key);
}
void TMForm::Edit2KeyPress(QObject*, QChar& Key) {
    VolumeEditKeyPress(Channel::Left, Key);
}

// The level is read from the volume slider here, not passed in, so the slider must already stand
// at its new position when this is called. The redraw comes after the write so that the traces
// show the new samples.
void TMForm::Fill(Channel x, double frequency, double phase) {
    // The volume position goes to the synthesis as a signed 8-bit value.
    const auto amplitude = static_cast<std::int8_t>(Controls(x).volume->value());
    pellitra::FillChannel(x, frequency, phase, amplitude);
    MRepaint();
}

void TMForm::FreqTrackBarChange(Channel x) {
    const ChannelControls& c = Controls(x);
    // Set while FreqEditKeyPress moves this slider. Going on would replace a typed 440.5 with the
    // slider's whole 440 and fill the channel with that; it also means that a typed frequency is
    // not copied to a locked partner.
    if (*c.freqBusy)
        return;
    // Moving the other slider runs its own handler at once, which sets this slider in turn. That
    // second call changes nothing, so Qt emits no signal and the exchange ends. With the lock on,
    // going from 440 to 441 therefore fills the other channel first and then this one.
    if (ui.FrequencyCheckBox->isChecked())
        Controls(Other(x)).freq->setValue(c.freq->value());
    const int position = c.freq->value();
    c.freqSpin->setPosition(position);
    SetBoxText(c.freqEdit, pellitra::FrequencyText(position));
    Fill(x, position, pellitra::PhaseRadians(c.phase->value()));
}

void TMForm::PhaseTrackBarChange(Channel x) {
    const ChannelControls& c = Controls(x);
    if (*c.phaseBusy)
        return;
    const int position = c.phase->value();
    SetBoxText(c.phaseEdit, pellitra::PhaseText(position));
    // The frequency comes from the slider, in whole steps, so moving the phase slider after 440.5
    // was typed plays 440.
    Fill(x, c.freq->value(), pellitra::PhaseRadians(position));
}

// There is no busy flag here: a level typed into the box takes this same path, lock included, and
// gets its box text rewritten from the position.
void TMForm::AmplitudeTrackBarChange(Channel x) {
    const ChannelControls& c = Controls(x);
    if (ui.VolumeCheckBox->isChecked())
        Controls(Other(x)).volume->setValue(c.volume->value());
    const int position = c.volume->value();
    c.volumeSpin->setPosition(position);
    SetBoxText(c.volumeEdit, pellitra::VolumeText(position));
    Fill(x, c.freq->value(), pellitra::PhaseRadians(c.phase->value()));
}

// Only the slider is moved; its change handler then updates the text and refills the channel. If
// the slider already stands at that position, nothing further happens.
void TMForm::UpDownClick(const UpDown* spin, QSlider* slider) {
    slider->setValue(spin->Position());
}

// Copies the box's text into EditText, which FilterKey searches, so it must run before FilterKey
// on every key. Returns false with the key zeroed when the text is too long, and the caller must
// then stop.
bool TMForm::TakeText(const QLineEdit* box, QChar& key) {
    const QString text = box->text();
    if (text.size() >= kMaxTypedLength) {
        key = QChar(0);
        return false;
    }
    // One element is kept back for the terminating zero, which ends the search in FilterKey.
    const auto n = std::min<qsizetype>(text.size(), EditText.size() - 1);
    std::copy_n(text.utf16(), n, EditText.begin());
    EditText[static_cast<std::size_t>(n)] = 0;
    return true;
}

// Lets through digits, Backspace (8) and one separator, and zeroes every other key. With "4.5" in
// EditText a further comma or point is zeroed, while a 6 passes.
void TMForm::FilterKey(QChar& key) const {
    const char16_t k = key.unicode();
    const bool allowed = (k >= u'0' && k <= u'9') || k == 8 || IsSeparator(k);
    if (!allowed) {
        key = QChar(0);
        return;
    }
    if (IsSeparator(k)) {
        for (const char16_t c : EditText) {
            if (c == 0)
                break;
            if (IsSeparator(c)) {
                key = QChar(0);
                return;
            }
        }
    }
}

// Keys other than Enter (13) are only filtered. Enter applies the text: for 440.5 the slider and
// spin button go to 440, but the fill receives 440.5.
void TMForm::FreqEditKeyPress(Channel x, QChar& key) {
    const ChannelControls& c = Controls(x);
    const BusyScope busy(*c.freqBusy);
    if (!TakeText(c.freqEdit, key))
        return;
    if (key.unicode() != 13) {
        FilterKey(key);
        return;
    }
    const QString text = c.freqEdit->text();
    double v = 0.0;
    // Text that is not a number is replaced by the slider's position, and the channel keeps
    // playing as before.
    if (!pellitra::TryStrToFloat(text, v)) {
        SetBoxText(c.freqEdit, pellitra::FormatInt(c.freq->value()));
        return;
    }
    // One parse serves the slider, the spin button and the fill: the text
    // converts the same each time.
    c.freq->setValue(pellitra::TruncToInt32(v));
    // Set by hand because the slider's handler, which normally does it, returns early while the
    // busy flag is set.
    c.freqSpin->setPosition(pellitra::TruncToInt32(v));
    const double d = pellitra::StrToFloat(c.phaseEdit->text());
    Fill(x, v, pellitra::DegreesToRadians(d));
}

void TMForm::PhaseEditKeyPress(Channel x, QChar& key) {
    const ChannelControls& c = Controls(x);
    const BusyScope busy(*c.phaseBusy);
    if (!TakeText(c.phaseEdit, key))
        return;
    if (key.unicode() != 13) {
        FilterKey(key);
        return;
    }
    const QString text = c.phaseEdit->text();
    // The slider takes the converted position, while the fill below uses the typed degrees
    // themselves, so rounding to a slider step does not reach the sound. The frequency is likewise
    // read from its box, which keeps a typed fraction.
    c.phase->setValue(pellitra::DegreesToPhase(pellitra::StrToFloat(text)));
    const double f = pellitra::StrToFloat(c.freqEdit->text());
    const double d = pellitra::StrToFloat(text);
    Fill(x, f, pellitra::DegreesToRadians(d));
}

void TMForm::VolumeEditKeyPress(Channel x, QChar& key) {
    if (key.unicode() != 13)
        return;
    const ChannelControls& c = Controls(x);
    double v = 0.0;
    if (!pellitra::TryStrToFloat(c.volumeEdit->text(), v)) {
        SetBoxText(c.volumeEdit, pellitra::VolumeText(c.volume->value()));
        return;
    }
    // No fill is needed here, since a changed position runs AmplitudeTrackBarChange, which does
    // it. That handler plays the frequency slider's position, so a fractional frequency typed
    // earlier falls back to a whole one.
    c.volume->setValue(pellitra::DecibelsToVolume(v));
}
