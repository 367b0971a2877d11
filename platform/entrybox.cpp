#include "platform/entrybox.h"

#include "platform/messages.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QFocusEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>

#include <exception>
#include <utility>

namespace pellitra {
namespace {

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

class EntryBoxFilter : public QObject {
public:
    EntryBoxFilter(QLineEdit* box, KeyPressHandler onKeyPress, OtherInput other)
        : QObject(box), box(box), onKeyPress(std::move(onKeyPress)),
          filtered(other == OtherInput::Filtered) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != box)
            return false;
        if (event->type() == QEvent::FocusOut)
            ShowHead(*static_cast<QFocusEvent*>(event));
        if (event->type() == QEvent::KeyPress)
            return KeyPress(*static_cast<QKeyEvent*>(event));
        return filtered && OtherWayIn(event);
    }

private:
    bool KeyPress(const QKeyEvent& event);
    bool OtherWayIn(QEvent* event);
    // A number longer than the box reads from its first digit once the user
    // is done with it; a box scrolled to the cursor would show only its tail.
    // Not while the box's own menu has the focus: the user is still in it.
    void ShowHead(const QFocusEvent& event) {
        if (event.reason() != Qt::PopupFocusReason)
            box->setCursorPosition(0);
    }

    QLineEdit* box; // the parent
    KeyPressHandler onKeyPress;
    bool filtered;
};

bool EntryBoxFilter::KeyPress(const QKeyEvent& event) {
    const char16_t typed = TypedCharacter(event);
    if (typed == 0) {
        // Arrows, Delete, Home and the like go straight to the box. Shift+Insert
        // pastes without typing a character: refused, as Ctrl+V is.
        return filtered && event.matches(QKeySequence::Paste);
    }
    QChar key(typed);
    try {
        onKeyPress(box, key);
    } catch (const std::exception& e) {
        // A conversion error ends the handler and is shown; the key is dropped.
        ShowError(QString::fromUtf8(e.what()));
        return true;
    }
    return key.unicode() == 0;
}

// An input method's text is typed through the key handler a character at a
// time; drops and pastes are refused, as Ctrl+V is.
bool EntryBoxFilter::OtherWayIn(QEvent* event) {
    switch (event->type()) {
    case QEvent::InputMethod: {
        auto* im = static_cast<QInputMethodEvent*>(event);
        if (im->commitString().isEmpty())
            return false; // still composing: shown in the box, not yet its text
        const QString commit = im->commitString();
        QInputMethodEvent composing(im->preeditString(), im->attributes());
        QCoreApplication::sendEvent(box, &composing);
        for (const QChar c : commit) {
            if (!c.isPrint())
                continue;
            QKeyEvent typed(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
            QCoreApplication::sendEvent(box, &typed);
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
        QMenu* menu = box->createStandardContextMenu();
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

} // namespace

void WatchEntryBox(QLineEdit* box, KeyPressHandler onKeyPress, OtherInput other) {
    box->installEventFilter(new EntryBoxFilter(box, std::move(onKeyPress), other));
    if (other == OtherInput::Filtered)
        box->setAcceptDrops(false);
}

} // namespace pellitra
