#pragma once

#include "platform/failpoint.h"
#include "platform/messages.h"
#include "tests/support/qt_helpers.h"
#include "tests/support/tone.h"
#include "ui/mform.h"

#include <QLocale>
#include <QStringList>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace pellitra::test {

// The real main window against the private server, with message boxes caught
// into `messages` and the locale given (restored afterwards). The window is
// made at set-up, or by Create() for a test that first needs a PATH of its
// own or wants to see the creation.
class WindowFixture : public ::testing::Test {
protected:
    enum class When { AtSetUp, OnCreate };
    explicit WindowFixture(QLocale locale = QLocale::c(), When when = When::AtSetUp)
        : locale(std::move(locale)), when(when) {}

    void SetUp() override {
        PELLITRA_NEEDS_TEST_SERVER();
        QLocale::setDefault(locale);
        SetMessageHook([this](const QString& text) { messages << text; });
        if (when == When::AtSetUp)
            Create();
    }
    void TearDown() override {
        if (form)
            form->close();
        form.reset();
        // A case that stops at a failed assertion leaves no failure armed.
        pellitra::failpoint::Clear();
        SetMessageHook(nullptr);
        QLocale::setDefault(saved);
    }

    // Makes and shows the window, with the PATH given for the creation only.
    void Create(const std::optional<QString>& path = std::nullopt) {
        std::optional<ScopedPath> scoped;
        if (path)
            scoped.emplace(*path);
        form = std::make_unique<TMForm>(nullptr, TMForm::CreateFailureNote{},
                                        TMForm::StatusDisplay{}, formula, device);
        ASSERT_FALSE(form->CreateFailed());
        form->show();
    }

    template <class T> T* Child(const char* name) const { return Find<T>(form.get(), name); }

    void ExpectNoMessages() const {
        EXPECT_TRUE(messages.isEmpty()) << messages.join('|').toStdString();
    }

    std::unique_ptr<TMForm> form;
    QStringList messages;
    // How the window computes its fills, as the command line sets it; a
    // fixture may change it before the window is made.
    pellitra::Formula formula = pellitra::Formula::Design;
    // The fade and the sample size the window opens the device with, as the
    // command line gives them; a fixture may change them the same way.
    DeviceSettings device;

private:
    QLocale locale;
    QLocale saved;
    When when;
};

} // namespace pellitra::test
