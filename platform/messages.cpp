/*
 * Shows a text in a modal box, or hands it to the hook when one is set; errors take the same path.
 */
#include "platform/messages.h"

#include "platform/appinfo.h"

#include <QApplication>
#include <QMessageBox>

namespace pellitra {

namespace {
MessageHook& hook() {
    static MessageHook current;
    return current;
}
} // namespace

void SetMessageHook(MessageHook h) {
    hook() = std::move(h);
}

void ShowMessage(const QString& text) {
    if (hook()) {
        hook()(text);
        return;
    }
    QMessageBox box(QMessageBox::NoIcon, QString::fromUtf8(kAppName), text, QMessageBox::Ok,
                    QApplication::activeWindow());
    // Otherwise a message with tags in it could be taken for rich text.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void ShowError(const QString& message) {
    ShowMessage(message);
}

} // namespace pellitra
