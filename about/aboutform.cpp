#include "about/aboutform.h"

#include "platform/accessible.h"
#include "platform/buttons.h"
#include "platform/contrast.h"
#include "platform/messages.h"

#include <QDesktopServices>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QScreen>
#include <QShowEvent>
#include <QUrl>

#include <algorithm>

namespace {

// Designer fonts take points only; these heights are pixels.
void SetPixelHeight(QWidget* widget, int pixels) {
    QFont font = widget->font();
    font.setPixelSize(pixels);
    font.setStyleHint(QFont::SansSerif);
    widget->setFont(font);
}

void OpenLink(const QString& url, const QString& failure) {
    if (!QDesktopServices::openUrl(QUrl(url)))
        pellitra::ShowMessage(failure);
}

} // namespace

TFormAbout::TFormAbout(QWidget* parent) : QWidget(parent, Qt::Dialog) {
    // The logo lives in a static library's resources, which nothing else may pull in.
    Q_INIT_RESOURCE(pellitra);
    pellitra::AnnounceAsWindow(staticMetaObject);
    ui.setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(381, 180);
    SetPixelHeight(this, 11);
    SetPixelHeight(ui.Label1, 19);
    SetPixelHeight(ui.Label2, 19);

    // The address is shown without its scheme, as people write it.
    QString shown = QUrl(WebUrl()).toDisplayString(QUrl::RemoveScheme);
    if (shown.startsWith(QLatin1String("//")))
        shown.remove(0, 2);
    if (shown.endsWith(u'/'))
        shown.chop(1);
    ui.Label2->setText(shown);
    ui.Label3->setText(QStringLiteral(PELLITRA_EMAIL));
    // Labels size themselves to their text, so that neither a longer address
    // nor a desktop font wider than the one the layout was drawn with cuts
    // them off; the address keeps clear of its caption.
    for (QLabel* label : findChildren<QLabel*>())
        if (!label->text().isEmpty())
            label->resize(std::max(label->width(), label->sizeHint().width()), label->height());
    if (const int clear = ui.Label5->geometry().right() + 4; ui.Label3->x() < clear)
        ui.Label3->move(clear, ui.Label3->y());

    // The links and the logo's lettering (#202020 in about-logo.svg) read on
    // a dark palette too.
    auto* fit = new pellitra::DarkPaletteFit(this); // owned by the window
    fit->AddPicture(ui.Image1, QColor(0x20, 0x20, 0x20));

    ui.Label2->installEventFilter(this);
    ui.Label3->installEventFilter(this);
    connect(ui.Button1, &QPushButton::clicked, this, [this] { Button1Click(ui.Button1); });
    pellitra::ClickOnEnter(this);
}

QString TFormAbout::WebUrl() {
    return QStringLiteral(PELLITRA_WEB_URL);
}

QString TFormAbout::MailUrl() {
    return QStringLiteral("mailto:") + QStringLiteral(PELLITRA_EMAIL);
}

void TFormAbout::ShowInFront() {
    // show() on an open window sends no show event, so it is not centred again.
    show();
    raise();
    activateWindow();
}

void TFormAbout::FormShow(QObject*) {
    const QScreen* s = screen();
    if (!s)
        return;
    const QRect area = s->geometry();
    const QSize size = frameGeometry().size();
    move(area.x() + (area.width() - size.width()) / 2,
         area.y() + (area.height() - size.height()) / 2);
}

void TFormAbout::Label2Click(QObject*) {
    OpenLink(WebUrl(), QStringLiteral("Unable to start web browser."));
}

void TFormAbout::Label3Click(QObject*) {
    OpenLink(MailUrl(), QStringLiteral("Unable to start mail client."));
}

void TFormAbout::Button1Click(QObject*) {
    hide();
}

void TFormAbout::showEvent(QShowEvent* event) {
    // Spontaneous show events come from the window system (e.g. restoring
    // from minimized), not from showing the window.
    if (!event->spontaneous())
        FormShow(this);
    QWidget::showEvent(event);
}

void TFormAbout::keyPressEvent(QKeyEvent* event) {
    // Escape closes a dialog; the OK button passes it on to the window.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool TFormAbout::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonRelease) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        const auto* label = static_cast<QWidget*>(watched);
        if (mouse->button() == Qt::LeftButton &&
            label->rect().contains(mouse->position().toPoint())) {
            if (watched == ui.Label2)
                Label2Click(watched);
            else if (watched == ui.Label3)
                Label3Click(watched);
        }
    }
    return QWidget::eventFilter(watched, event);
}
