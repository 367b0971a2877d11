/*
 * Keeps the sliders, spin buttons and entry boxes of each channel in step and computes the
 * channel's block anew after a change. The slider is the hub: a spin button click or a typed
 * volume only moves it, and its change handler updates the other controls and calls Fill. Enter in
 * a frequency or phase box instead holds a busy flag, which silences that slider's handler, and
 * fills with the typed value itself. This relies on the window connecting each slider's
 * valueChanged to the handlers here.
 */
#include "ui/channels.h"

#include "ui_mform.h"

#include "platform/numtext.h"
#include "platform/updown.h"
#include "synth/buffer.h"
#include "synth/units.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QSlider>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>

namespace pellitra {

namespace {

Channel Other(Channel x) {
    return x == Channel::Left ? Channel::Right : Channel::Left;
}

// Set for exactly as long as a key handler runs, cleared on every way out.
class BusyScope {
public:
    // A plain flag, not a count: a second scope on the same flag would clear it for the first as
    // well.
    explicit BusyScope(int& flag) : flag(flag) { flag = 1; }
    ~BusyScope() { flag = 0; }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

private:
    int& flag;
};

constexpr int kMaxTypedLength = 62;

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

// The initialisers below follow the field order of ChannelControls, so a field moved there must
// move here too. Nothing is computed yet: the window calls the change handlers afterwards, and
// PlayedFrequency gives 0 until the first fill.
Channels::Channels(const Ui::TMForm& ui, std::function<void()> repaint, Formula formula)
    : frequencyLock(ui.FrequencyCheckBox), volumeLock(ui.VolumeCheckBox),
      repaint(std::move(repaint)), formula(formula) {
    // L-named controls drive the right channel, R-named ones the left.
    channels[static_cast<std::size_t>(Channel::Left)] = {
        ui.RFreqTrackBar,      ui.RFEUpDown, ui.RFreqEdit, ui.RPhaseTrackBar, ui.RPhaseEdit,
        ui.RAmplitudeTrackBar, ui.UpDown2,   ui.Edit2,     &RFreqEditBusy,    &RPhaseEditBusy};
    channels[static_cast<std::size_t>(Channel::Right)] = {
        ui.LFreqTrackBar,      ui.LFEUpDown, ui.LFreqEdit, ui.LPhaseTrackBar, ui.LPhaseEdit,
        ui.LAmplitudeTrackBar, ui.UpDown1,   ui.Edit1,     &LFreqEditBusy,    &LPhaseEditBusy};
}

// Takes hertz and radians. The volume is read from the slider, which must hold the new position
// before the call and stay within 127: 128 would wrap to -128.
void Channels::Fill(Channel x, double frequency, double phase) {
    // The volume position goes to the synthesis as a signed 8-bit value.
    const auto amplitude = static_cast<std::int8_t>(Controls(x).volume->value());
    pellitra::FillChannel(x, frequency, phase, amplitude, formula);
    // Stored before the repaint, whose callback also emits ToneWritten: a listener then reads the
    // new frequency.
    played[static_cast<std::size_t>(x)] = frequency;
    repaint();
}

std::optional<double> Channels::TypedFrequency(const ChannelControls& c) {
    double v = 0.0;
    // Below the lowest frequency is refused as a text that does not parse.
    if (pellitra::TryStrToFloat(c.freqEdit->text(), v) && v >= kMinFrequency)
        return v;
    SetBoxText(c.freqEdit, pellitra::FormatInt(c.freq->value()));
    return std::nullopt;
}

void Channels::FreqTrackBarChange(Channel x) {
    const ChannelControls& c = Controls(x);
    if (*c.freqBusy)
        return;
    // The other slider's handler sets this one back to the same value, and QSlider signals only
    // real changes, so it ends there. Left moved to 440: right goes to 440 and is filled, left is
    // set to 440 again without a signal, then left is filled.
    if (frequencyLock->isChecked())
        Controls(Other(x)).freq->setValue(c.freq->value());
    const int position = c.freq->value();
    c.freqSpin->setPosition(position);
    SetBoxText(c.freqEdit, pellitra::FrequencyText(position));
    Fill(x, position, pellitra::PhaseRadians(c.phase->value()));
}

void Channels::PhaseTrackBarChange(Channel x) {
    const ChannelControls& c = Controls(x);
    if (*c.phaseBusy)
        return;
    const int position = c.phase->value();
    SetBoxText(c.phaseEdit, pellitra::PhaseText(position));
    // Filled from the slider, so in whole hertz; a fraction such as 440.5 reaches the fill only
    // through the key handlers, which read the frequency box.
    Fill(x, c.freq->value(), pellitra::PhaseRadians(position));
}

void Channels::AmplitudeTrackBarChange(Channel x) {
    const ChannelControls& c = Controls(x);
    if (volumeLock->isChecked())
        Controls(Other(x)).volume->setValue(c.volume->value());
    const int position = c.volume->value();
    c.volumeSpin->setPosition(position);
    SetBoxText(c.volumeEdit, pellitra::VolumeText(position));
    Fill(x, c.freq->value(), pellitra::PhaseRadians(c.phase->value()));
}

void Channels::FreqUpDownClick(Channel x) {
    const ChannelControls& c = Controls(x);
    // No fill here: the slider's change signal leads to it, and a click that leaves the position
    // as it was causes none.
    c.freq->setValue(c.freqSpin->Position());
}

void Channels::VolumeUpDownClick(Channel x) {
    const ChannelControls& c = Controls(x);
    c.volume->setValue(c.volumeSpin->Position());
}

// Must run before FilterKey, which looks at the copy in EditText, shared by both channels. A text
// of 62 characters or more refuses every key, Enter included, so at most 61 are copied and the
// closing zero fits.
bool Channels::TakeText(const QLineEdit* box, QChar& key) {
    const QString text = box->text();
    if (text.size() >= kMaxTypedLength) {
        key = QChar(0);
        return false;
    }
    const auto n = std::min<qsizetype>(text.size(), EditText.size() - 1);
    std::copy_n(text.utf16(), n, EditText.begin());
    EditText[static_cast<std::size_t>(n)] = 0;
    return true;
}

// A refused key is turned into 0. Digits, Backspace (8) and one separator pass: with 1.5 in the
// box, a comma is refused just as a second point is.
void Channels::FilterKey(QChar& key) const {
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

void Channels::FreqEditKeyPress(Channel x, QChar& key) {
    const ChannelControls& c = Controls(x);
    // Held over setValue: for 440.5 the slider goes to 440, and without the flag its handler would
    // write over the typed text and fill at 440 first. The lock is followed in that same handler,
    // so a typed frequency stays with its own channel.
    const BusyScope busy(*c.freqBusy);
    if (!TakeText(c.freqEdit, key))
        return;
    if (key.unicode() != 13) {
        FilterKey(key);
        return;
    }
    const std::optional<double> v = TypedFrequency(c);
    if (!v)
        return;
    // One parse serves the slider, the spin button and the fill: the text
    // converts the same each time.
    c.freq->setValue(pellitra::TruncToInt32(*v));
    c.freqSpin->setPosition(pellitra::TruncToInt32(*v));
    const double d = pellitra::StrToFloat(c.phaseEdit->text());
    Fill(x, *v, pellitra::DegreesToRadians(d));
}

void Channels::PhaseEditKeyPress(Channel x, QChar& key) {
    const ChannelControls& c = Controls(x);
    const BusyScope busy(*c.phaseBusy);
    if (!TakeText(c.phaseEdit, key))
        return;
    if (key.unicode() != 13) {
        FilterKey(key);
        return;
    }
    const QString text = c.phaseEdit->text();
    c.phase->setValue(pellitra::DegreesToPhase(pellitra::StrToFloat(text)));
    double f = pellitra::StrToFloat(c.freqEdit->text());
    // Written as a negation so that NaN is refused too.
    if (!(f >= kMinFrequency)) {
        // Refused as its own Enter refuses it: the box shows, and the
        // channel plays, the slider's frequency.
        SetBoxText(c.freqEdit, pellitra::FormatInt(c.freq->value()));
        f = c.freq->value();
    }
    const double d = pellitra::StrToFloat(text);
    Fill(x, f, pellitra::DegreesToRadians(d));
}

QLineEdit* Channels::BoxOf(Channel x, Box box) const {
    const ChannelControls& c = Controls(x);
    switch (box) {
    case Box::Frequency:
        return c.freqEdit;
    case Box::Phase:
        return c.phaseEdit;
    case Box::Volume:
        break;
    }
    return c.volumeEdit;
}

int Channels::Level(Channel x) const {
    return Controls(x).volume->value();
}

QString Channels::Text(Channel x, Box box) const {
    return BoxOf(x, box)->text();
}

// Runs the same handlers as a key press, but the text never meets FilterKey: only the parsing at
// Enter judges it. A frequency or phase text of 62 characters or more stays in the box without
// effect.
void Channels::Enter(Channel x, Box box, const QString& text) {
    SetBoxText(BoxOf(x, box), text);
    QChar enter(13);
    switch (box) {
    case Box::Frequency:
        FreqEditKeyPress(x, enter);
        break;
    case Box::Phase:
        PhaseEditKeyPress(x, enter);
        break;
    case Box::Volume:
        VolumeEditKeyPress(x, enter);
        break;
    }
}

void Channels::VolumeEditKeyPress(Channel x, QChar& key) {
    if (key.unicode() != 13)
        return;
    const ChannelControls& c = Controls(x);
    double v = 0.0;
    if (!pellitra::TryStrToFloat(c.volumeEdit->text(), v)) {
        SetBoxText(c.volumeEdit, pellitra::VolumeText(c.volume->value()));
        return;
    }
    // When this moves the slider, its handler replaces the typed text with that of the position
    // reached, and fills; hence no busy flag here.
    c.volume->setValue(pellitra::DecibelsToVolume(v));
}

} // namespace pellitra
