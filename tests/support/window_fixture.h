#pragma once

#include "platform/messages.h"
#include "tests/support/monitor.h"
#include "ui/mform.h"

#include <QLocale>
#include <QStringList>

#include <gtest/gtest.h>

#include <memory>

namespace pellitra::test {

// The real main window against the private server, with message boxes caught
// into `messages` and the locale given (restored afterwards).
class WindowFixture : public ::testing::Test {
protected:
    explicit WindowFixture(QLocale locale = QLocale::c()) : locale(std::move(locale)) {}

    void SetUp() override {
        if (!HaveTestServer())
            GTEST_SKIP() << "needs the private server of scripts/sound-server.sh";
        QLocale::setDefault(locale);
        SetMessageHook([this](const QString& text) { messages << text; });
        form = std::make_unique<TMForm>();
        ASSERT_FALSE(form->CreateFailed());
        form->show();
    }
    void TearDown() override {
        if (form)
            form->close();
        form.reset();
        SetMessageHook(nullptr);
        QLocale::setDefault(saved);
    }

    template <class T> T* Child(const char* name) const {
        T* child = form->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(child, nullptr) << name;
        return child;
    }

    std::unique_ptr<TMForm> form;
    QStringList messages;

private:
    QLocale locale;
    QLocale saved;
};

} // namespace pellitra::test
