#include "platform/accessible.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QMetaObject>
#include <QStringList>
#include <QWidget>

namespace pellitra {
namespace {

QStringList& WindowClasses() {
    static QStringList names;
    return names;
}

// Qt asks each factory with the object's class name first, then its bases';
// the answer goes to Qt's accessibility cache, which owns it.
QAccessibleInterface* WindowFactory(const QString& className, QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    if (!widget || !widget->isWindow() || !WindowClasses().contains(className))
        return nullptr;
    return new QAccessibleWidget(widget, QAccessible::Window);
}

} // namespace

void AnnounceAsWindow(const QMetaObject& form) {
    QStringList& names = WindowClasses();
    if (names.isEmpty())
        QAccessible::installFactory(&WindowFactory);
    const QString name = QString::fromLatin1(form.className());
    if (!names.contains(name))
        names.append(name);
}

} // namespace pellitra
