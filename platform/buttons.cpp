/*
 * One event filter, owned by the window, turns a plain Enter press on a push or tool button into a
 * click. It goes only on the buttons that exist when ClickOnEnter runs, so call it once they are
 * made.
 */
#include "platform/buttons.h"

#include <QEvent>
#include <QKeyEvent>
#include <QPushButton>
#include <QToolButton>

namespace pellitra {
namespace {

class EnterClicks : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress)
            return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter)
            return false;
        // The keypad's Enter carries KeypadModifier, so that one is masked out; repeats of a held
        // key pass through, so holding it clicks once here.
        if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier || key->isAutoRepeat())
            return false;
        auto* button = qobject_cast<QAbstractButton*>(watched);
        if (button == nullptr || !button->isEnabled())
            return false;
        button->click();
        return true;
    }
};

} // namespace

void ClickOnEnter(QWidget* window) {
    auto* filter = new EnterClicks(window);
    // Push buttons, and the tool button that stands for one; not the boxes.
    for (QPushButton* button : window->findChildren<QPushButton*>())
        button->installEventFilter(filter);
    for (QToolButton* button : window->findChildren<QToolButton*>())
        button->installEventFilter(filter);
}

} // namespace pellitra
