#pragma once

// What the Qt tests write again and again: readable QStrings, named
// children, the centring rule, a locale and a PATH of one test's own.

#include "tests/support/scoped_env.h"

#include <QByteArray>
#include <QFile>
#include <QLocale>
#include <QObject>
#include <QRect>
#include <QString>

#include <gtest/gtest.h>

#include <ostream>

// Readable QStrings in failure messages; found by lookup in QString's namespace.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace pellitra::test {

// The named child of root, with a failure where there is none.
template <class T> T* Find(const QObject* root, const char* name) {
    T* child = root->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(child, nullptr) << name;
    return child;
}

// Where a window of this frame size sits when centred on the screen.
inline QPoint CentredOn(const QRect& screen, const QSize& frame) {
    return {screen.x() + (screen.width() - frame.width()) / 2,
            screen.y() + (screen.height() - frame.height()) / 2};
}

// Each test names its decimal separator; the default locale is put back afterwards.
struct LocaleFixture : ::testing::Test {
    void SetUp() override { UseDot(); }
    void TearDown() override { QLocale::setDefault(saved); }
    static void UseDot() { QLocale::setDefault(QLocale::c()); }
    static void UseComma() { QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany)); }
    QLocale saved;
};

// Replaces PATH for as long as it lives.
class ScopedPath {
public:
    explicit ScopedPath(const QString& path) : env("PATH", QFile::encodeName(path).constData()) {}

private:
    ScopedEnv env;
};

} // namespace pellitra::test
