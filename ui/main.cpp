#include "about/aboutform.h"
#include "platform/appinfo.h"
#include "platform/messages.h"
#include "ui/mform.h"

#include <QApplication>
#include <QScreen>

#include <exception>
#include <memory>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    try {
        QApplication::setApplicationName(QString::fromUtf8(pellitra::kAppName));
        QGuiApplication::setDesktopFileName(QString::fromUtf8(pellitra::kAppId));

        auto form = std::make_unique<TMForm>();
        MForm = form.get();
        if (form->CreateFailed()) {
            form->close();
            return 0;
        }
        auto about = std::make_unique<TFormAbout>();
        FormAbout = about.get();

        form->show();
        QApplication::exec();
    } catch (const std::exception& e) {
        pellitra::ShowError(QString::fromUtf8(e.what()));
    } catch (...) {
        pellitra::ShowError(QString());
    }
    return 0;
}
