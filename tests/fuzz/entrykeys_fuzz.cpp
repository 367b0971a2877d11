// Typed keys and Enters into the six entry boxes of a real, offscreen main
// window. Checks that nothing crashes, every slider and spin button stays in
// its range, and no frequency or phase box holds what its filter refuses.
#include "platform/messages.h"
#include "platform/updown.h"
#include "ui/mform.h"

#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QSlider>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

struct Key {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    const char* text;
};

// Digits, both separators, what the filters refuse, and the keys that edit.
constexpr std::array<Key, 24> kKeys = {{
    {Qt::Key_0, {}, "0"},          {Qt::Key_1, {}, "1"},
    {Qt::Key_2, {}, "2"},          {Qt::Key_3, {}, "3"},
    {Qt::Key_4, {}, "4"},          {Qt::Key_5, {}, "5"},
    {Qt::Key_6, {}, "6"},          {Qt::Key_7, {}, "7"},
    {Qt::Key_8, {}, "8"},          {Qt::Key_9, {}, "9"},
    {Qt::Key_Period, {}, "."},     {Qt::Key_Comma, {}, ","},
    {Qt::Key_Minus, {}, "-"},      {Qt::Key_E, {}, "e"},
    {Qt::Key_Space, {}, " "},      {Qt::Key_A, {}, "a"},
    {Qt::Key_Plus, {}, "+"},       {Qt::Key_Return, {}, "\r"},
    {Qt::Key_Backspace, {}, "\b"}, {Qt::Key_V, Qt::ControlModifier, "\x16"},
    {Qt::Key_Left, {}, ""},        {Qt::Key_Delete, {}, "\x7f"},
    {Qt::Key_Home, {}, ""},        {Qt::Key_End, {}, ""},
}};

constexpr std::array<const char*, 6> kBoxes = {"LFreqEdit",  "RFreqEdit", "LPhaseEdit",
                                               "RPhaseEdit", "Edit1",     "Edit2"};

std::unique_ptr<QApplication> app;
std::unique_ptr<TMForm> form;

void Check(bool ok, const char* what, const QString& detail = {}) {
    if (ok)
        return;
    std::fprintf(stderr, "%s %s\n", what, qPrintable(detail));
    std::abort();
}

void CheckState() {
    for (const QSlider* s : form->findChildren<QSlider*>())
        Check(s->value() >= s->minimum() && s->value() <= s->maximum(), "slider out of range",
              s->objectName());
    for (const pellitra::UpDown* u : form->findChildren<pellitra::UpDown*>())
        Check(u->Position() >= u->Min() && u->Position() <= u->Max(), "spin out of range",
              u->objectName());
    for (int i = 0; i < 4; ++i) {
        const QString text = form->findChild<QLineEdit*>(kBoxes[i])->text();
        int separators = 0;
        for (const QChar c : text) {
            Check(c.isDigit() || c == u'.' || c == u',', "refused character in", text);
            separators += c == u'.' || c == u',';
        }
        Check(separators <= 1, "second separator in", text);
        Check(text.size() <= 62, "over-long text", text);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "entrykeys_fuzz";
    static char* argv[] = {name, nullptr};
    app = std::make_unique<QApplication>(argc, argv);
    pellitra::SetMessageHook([](const QString&) {});
    form = std::make_unique<TMForm>();
    form->show();
    // Paint once first: fontconfig fills caches on its first use, which the
    // fuzzer would otherwise take for a leak in whichever input came first.
    for (const char* box : kBoxes)
        form->findChild<QLineEdit*>(box)->setText(QStringLiteral("0123456789.,-+e a\u0016"));
    form->grab();
    QApplication::processEvents();
    // libFuzzer leaves through exit(): close the window and the application
    // while Qt's own statics are still there, including those that the first
    // key event brings into being.
    QKeyEvent first(QEvent::KeyPress, Qt::Key_Shift, Qt::NoModifier);
    QApplication::sendEvent(form.get(), &first);
    std::atexit([] {
        form->close();
        form.reset();
        app.reset();
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    // The first byte sets the locks and the locale; then pairs of box and key.
    const std::uint8_t setup = data[0];
    QLocale::setDefault(setup & 4 ? QLocale(QLocale::German) : QLocale::c());
    form->findChild<QCheckBox*>("FrequencyCheckBox")->setChecked(setup & 1);
    form->findChild<QCheckBox*>("VolumeCheckBox")->setChecked(setup & 2);
    for (const char* box : kBoxes)
        form->findChild<QLineEdit*>(box)->clear();
    for (std::size_t i = 1; i + 1 < size; i += 2) {
        QLineEdit* box = form->findChild<QLineEdit*>(kBoxes[data[i] % kBoxes.size()]);
        const Key& k = kKeys[data[i + 1] % kKeys.size()];
        // Real key events, as the window system hands them to the box.
        QKeyEvent press(QEvent::KeyPress, k.key, k.modifiers, QString::fromLatin1(k.text));
        QApplication::sendEvent(box, &press);
        QKeyEvent release(QEvent::KeyRelease, k.key, k.modifiers, QString::fromLatin1(k.text));
        QApplication::sendEvent(box, &release);
        CheckState();
    }
    return 0;
}
