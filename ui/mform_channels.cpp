// The channel controls: sliders, spin buttons, locks and entry boxes.

#include "ui/mform.h"

#include "platform/messages.h"
#include "platform/numtext.h"
#include "synth/buffer.h"
#include "synth/units.h"

#include <QAction>
#include <QCoreApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>

#include <algorithm>
#include <cstdint>

using pellitra::Channel;

namespace {

Channel Other(Channel x) {
    return x == Channel::Left ? Channel::Right : Channel::Left;
}

// Set for exactly as long as a key handler runs, cleared on every way out.
class BusyScope {
public:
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

// The character a key types, as the key handlers see it: Enter 13,
// Backspace 8, Ctrl+letter its control character; 0 for keys that type none.
char16_t TypedCharacter(const QKeyEvent& event) {
    switch (event.key()) {
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        return 0; // focus moves on; the box never sees it
    case Qt::Key_Delete:
        return 0; // some platforms give it the text DEL; it types nothing
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return 13;
    case Qt::Key_Backspace:
        return 8;
    case Qt::Key_Escape:
        return 27;
    default:
        break;
    }
    if ((event.modifiers() & Qt::ControlModifier) && event.key() >= Qt::Key_A &&
        event.key() <= Qt::Key_Z)
        return static_cast<char16_t>(event.key() - Qt::Key_A + 1);
    const QString text = event.text();
    return text.isEmpty() ? 0 : text.at(0).unicode();
}

// The Paste entry of a box's own context menu: named since Qt 6.5, found by
// its (translated) text before that.
bool IsPasteAction(const QAction& action) {
    return action.objectName() == QLatin1String("edit-paste") ||
           action.text().startsWith(QCoreApplication::translate("QLineEdit", "&Paste"));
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

    keyHandlers = {{
        {ui.RPhaseEdit, &TMForm::RPhaseEditKeyPress, true},
        {ui.LPhaseEdit, &TMForm::LPhaseEditKeyPress, true},
        {ui.RFreqEdit, &TMForm::RFreqEditKeyPress, true},
        {ui.LFreqEdit, &TMForm::LFreqEditKeyPress, true},
        {ui.Edit2, &TMForm::Edit2KeyPress, false},
        {ui.Edit1, &TMForm::Edit1KeyPress, false},
    }};
    for (const auto& k : keyHandlers) {
        k.edit->installEventFilter(this);
        if (k.filtered)
            k.edit->setAcceptDrops(false);
    }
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

void TMForm::Fill(Channel x, double frequency, double phase) {
    // The volume position goes to the synthesis as a signed 8-bit value.
    const auto amplitude = static_cast<std::int8_t>(Controls(x).volume->value());
    pellitra::FillChannel(x, frequency, phase, amplitude);
    MRepaint();
}

void TMForm::FreqTrackBarChange(Channel x) {
    const ChannelControls& c = Controls(x);
    if (*c.freqBusy)
        return;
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
    Fill(x, c.freq->value(), pellitra::PhaseRadians(position));
}

void TMForm::AmplitudeTrackBarChange(Channel x) {
    const ChannelControls& c = Controls(x);
    if (ui.VolumeCheckBox->isChecked())
        Controls(Other(x)).volume->setValue(c.volume->value());
    const int position = c.volume->value();
    c.volumeSpin->setPosition(position);
    SetBoxText(c.volumeEdit, pellitra::VolumeText(position));
    Fill(x, c.freq->value(), pellitra::PhaseRadians(c.phase->value()));
}

void TMForm::UpDownClick(const UpDown* spin, QSlider* slider) {
    slider->setValue(spin->Position());
}

bool TMForm::TakeText(const QLineEdit* box, QChar& key) {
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
    if (!pellitra::TryStrToFloat(text, v)) {
        SetBoxText(c.freqEdit, pellitra::FormatInt(c.freq->value()));
        return;
    }
    // One parse serves the slider, the spin button and the fill: the text
    // converts the same each time.
    c.freq->setValue(pellitra::TruncToInt32(v));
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
    c.volume->setValue(pellitra::DecibelsToVolume(v));
}

bool TMForm::eventFilter(QObject* watched, QEvent* event) {
    const auto* k = std::find_if(keyHandlers.begin(), keyHandlers.end(),
                                 [watched](const KeyHandler& h) { return h.edit == watched; });
    if (k == keyHandlers.end())
        return QWidget::eventFilter(watched, event);
    if (event->type() == QEvent::KeyPress)
        return BoxKeyPress(*k, *static_cast<QKeyEvent*>(event));
    return k->filtered && OtherWayIn(*k, event);
}

bool TMForm::BoxKeyPress(const KeyHandler& k, const QKeyEvent& event) {
    const char16_t typed = TypedCharacter(event);
    if (typed == 0) {
        // Arrows, Delete, Home and the like go straight to the box. Shift+Insert
        // pastes without typing a character: refused, as Ctrl+V is.
        return k.filtered && event.matches(QKeySequence::Paste);
    }
    QChar key(typed);
    try {
        (this->*k.handler)(k.edit, key);
    } catch (const std::exception& e) {
        // A conversion error ends the handler and is shown; the key is dropped.
        pellitra::ShowError(QString::fromUtf8(e.what()));
        return true;
    }
    return key.unicode() == 0;
}

// The ways text reaches a frequency or phase box other than its keys. An input
// method's text is typed through the key handler a character at a time;
// drops and pastes are refused, as Ctrl+V is.
bool TMForm::OtherWayIn(const KeyHandler& k, QEvent* event) {
    switch (event->type()) {
    case QEvent::InputMethod: {
        auto* im = static_cast<QInputMethodEvent*>(event);
        if (im->commitString().isEmpty())
            return false; // still composing: shown in the box, not yet its text
        const QString commit = im->commitString();
        QInputMethodEvent composing(im->preeditString(), im->attributes());
        QCoreApplication::sendEvent(k.edit, &composing);
        for (const QChar c : commit) {
            if (!c.isPrint())
                continue;
            QKeyEvent typed(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
            QCoreApplication::sendEvent(k.edit, &typed);
        }
        return true;
    }
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
        event->ignore();
        return true;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
        // The middle button pastes the X selection.
        return static_cast<QMouseEvent*>(event)->button() == Qt::MiddleButton;
    case QEvent::ContextMenu: {
        QMenu* menu = k.edit->createStandardContextMenu();
        menu->setAttribute(Qt::WA_DeleteOnClose);
        for (QAction* action : menu->actions())
            if (IsPasteAction(*action))
                action->setEnabled(false);
        menu->popup(static_cast<QContextMenuEvent*>(event)->globalPos());
        return true;
    }
    default:
        return false;
    }
}
