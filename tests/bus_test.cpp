// The program's interfaces on the session bus that dbus-run-session gives
// this process, driven by a client connection of its own against the real
// window at the private server.
#include "platform/appinfo.h"
#include "platform/failpoint.h"
#include "platform/messages.h"
#include "synth/buffer.h"
#include "synth/units.h"
#include "tests/support/loop_walk.h"
#include "tests/support/recording.h"
#include "tests/support/tone.h"
#include "ui/bus.h"
#include "ui/mform.h"
#include "ui/session.h"
#include "waveout/waveout.h"

#include <QCheckBox>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>

using namespace pellitra::test;
using pellitra::Channel;
using pellitra::kBufferSize;

namespace {

const QString kName = QString::fromUtf8(pellitra::kAppId);
const QString kPath = u"/"_qs + QString(kName).replace(u'.', u'/');
const QString kOwn = kName + u"1"_qs;
const QString kMediaName = u"org.mpris.MediaPlayer2.pellitra"_qs;
const QString kMediaPath = u"/org/mpris/MediaPlayer2"_qs;
const QString kPlayer = u"org.mpris.MediaPlayer2.Player"_qs;
const QString kProperties = u"org.freedesktop.DBus.Properties"_qs;
const QString kInvalidArgs = u"org.freedesktop.DBus.Error.InvalidArgs"_qs;

} // namespace

// Every signal the client hears, in order.
class Heard : public QObject {
    Q_OBJECT
public:
    QList<QDBusMessage> signals_;
public slots:
    void Got(const QDBusMessage& message) { signals_ << message; }
};

namespace {

class BusTest : public ::testing::Test {
protected:
    void SetUp() override {
        PELLITRA_NEEDS_TEST_SERVER();
        ASSERT_TRUE(QDBusConnection::sessionBus().isConnected())
            << "runs under dbus-run-session, with a session bus of its own";
        pellitra::SetMessageHook([this](const QString& text) { boxes << text; });
        route = std::make_unique<pellitra::StatusRoute>();
        form = std::make_unique<TMForm>(nullptr, TMForm::CreateFailureNote(), route->Display());
        ASSERT_FALSE(form->CreateFailed());
        form->show();
        session = std::make_unique<pellitra::Session>(*form, pellitra::SessionOptions());
        session->Open();
        bus = std::make_unique<pellitra::Bus>(*form, *session, *route, kDefaultFadeMs);
        client = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, u"client"_qs));
        ASSERT_TRUE(client->isConnected());
        for (const char* name :
             {"PropertiesChanged", "Changed", "StepStarted", "StepsEnded", "Captured"})
            client->connect(QString(), QString(), QString(), QString::fromLatin1(name), &heard,
                            SLOT(Got(QDBusMessage)));
    }
    void TearDown() override {
        client.reset();
        QDBusConnection::disconnectFromBus(u"client"_qs);
        bus.reset();
        session.reset();
        if (form)
            form->close();
        form.reset();
        pellitra::failpoint::Clear();
        pellitra::SetMessageHook(nullptr);
    }

    // A call as a script makes it, waiting for its reply while the window
    // goes on handling events.
    QDBusMessage Call(const QString& interface, const QString& method, QVariantList args = {},
                      const QString& service = kName, const QString& path = kPath) {
        QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, method);
        call.setArguments(args);
        return client->call(call, QDBus::BlockWithGui, 5000);
    }
    QDBusMessage Own(const QString& method, QVariantList args = {}) {
        return Call(kOwn, method, std::move(args));
    }
    QDBusMessage Media(const QString& method) {
        return Call(kPlayer, method, {}, kMediaName, kMediaPath);
    }
    QVariant Get(const QString& property, const QString& interface = kOwn) {
        const bool media = interface.startsWith(u"org.mpris"_qs);
        const QDBusMessage reply = Call(kProperties, u"Get"_qs, {interface, property},
                                        media ? kMediaName : kName, media ? kMediaPath : kPath);
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        return reply.arguments().isEmpty()
                   ? QVariant()
                   : qvariant_cast<QDBusVariant>(reply.arguments().front()).variant();
    }
    QVariantMap GetAll(const QString& interface = kOwn) {
        const QDBusMessage reply = Call(kProperties, u"GetAll"_qs, {interface});
        return reply.arguments().isEmpty() ? QVariantMap()
                                           : qdbus_cast<QVariantMap>(reply.arguments().front());
    }
    QDBusMessage Set(const QString& property, const QVariant& value) {
        return Call(kProperties, u"Set"_qs,
                    {kOwn, property, QVariant::fromValue(QDBusVariant(value))});
    }

    // The first signal of that name not yet taken that matches, waited for
    // up to ms and taken; an invalid message when none came.
    QDBusMessage Await(const QString& name, int ms = 3000,
                       const std::function<bool(const QDBusMessage&)>& matches = {}) {
        for (int waited = 0;; waited += 10) {
            for (qsizetype i = 0; i < heard.signals_.size(); ++i) {
                const QDBusMessage m = heard.signals_[i];
                if (m.member() == name && (!matches || matches(m))) {
                    heard.signals_.remove(i);
                    return m;
                }
            }
            if (waited >= ms)
                return {};
            QTest::qWait(10);
        }
    }
    // A PropertiesChanged of the interface telling the property's new value.
    bool Announced(const QString& property, const QVariant& value,
                   const QString& interface = kOwn) {
        return Await(u"PropertiesChanged"_qs, 3000, [&](const QDBusMessage& m) {
                   const QVariantMap changed = qdbus_cast<QVariantMap>(m.arguments().value(1));
                   return m.arguments().value(0).toString() == interface &&
                          changed.contains(property) && changed[property] == value;
               }).type() == QDBusMessage::SignalMessage;
    }
    void ExpectNoBoxes() const { EXPECT_TRUE(boxes.isEmpty()) << boxes.join('|').toStdString(); }
    QLineEdit* Box(const char* name) const { return form->findChild<QLineEdit*>(name); }

    std::unique_ptr<pellitra::StatusRoute> route;
    std::unique_ptr<TMForm> form;
    std::unique_ptr<pellitra::Session> session;
    std::unique_ptr<pellitra::Bus> bus;
    std::unique_ptr<QDBusConnection> client;
    Heard heard;
    QStringList boxes;
};

int LargestStep(const std::vector<unsigned char>& samples) {
    int largest = 0;
    for (std::size_t i = 2; i < samples.size(); ++i)
        largest = std::max(largest, std::abs(int(samples[i]) - int(samples[i - 2])));
    return largest;
}

TEST_F(BusTest, OwnsTheApplicationIdAndTheMediaPlayerName) {
    EXPECT_EQ(bus->Name(), kName);
    EXPECT_EQ(bus->MediaName(), kMediaName);
    EXPECT_TRUE(client->interface()->isServiceRegistered(kName).value());
    EXPECT_TRUE(client->interface()->isServiceRegistered(kMediaName).value());
    EXPECT_EQ(Get(u"Identity"_qs, u"org.mpris.MediaPlayer2"_qs).toString(), u"Pellitra"_qs);
    EXPECT_EQ(Get(u"DesktopEntry"_qs, u"org.mpris.MediaPlayer2"_qs).toString(), kName);
}

// The D-Bus type of a value as QtDBus hands it over.
QByteArray Signature(const QVariant& value) {
    if (value.metaType() == QMetaType::fromType<QDBusArgument>())
        return qvariant_cast<QDBusArgument>(value).currentSignature().toLatin1();
    return QDBusMetaType::typeToSignature(value.metaType());
}

// Each interface served is the one in the tree's introspection files: the
// properties served are the file's, each of its type, and the served
// introspection names the interface.
TEST_F(BusTest, ServesWhatTheIntrospectionFilesSay) {
    const struct {
        const char* file;
        QString service, path;
    } files[] = {
        {"org.example.Pellitra1.xml", kName, kPath},
        {"org.freedesktop.Application.xml", kName, kPath},
        {"org.mpris.MediaPlayer2.xml", kMediaName, kMediaPath},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.file);
        QFile file(QStringLiteral(PELLITRA_SOURCE_DIR "/resources/dbus/") + QLatin1String(f.file));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QString served =
            Call(u"org.freedesktop.DBus.Introspectable"_qs, u"Introspect"_qs, {}, f.service, f.path)
                .arguments()
                .value(0)
                .toString();
        QXmlStreamReader xml(&file);
        QString interface;
        QVariantMap unlisted; // served, and not yet found in the file
        const auto allListed = [&] {
            EXPECT_TRUE(unlisted.isEmpty())
                << interface.toStdString() << " serves "
                << QStringList(unlisted.keys()).join(u' ').toStdString();
        };
        while (!xml.atEnd()) {
            xml.readNext();
            if (!xml.isStartElement())
                continue;
            const QString name = xml.attributes().value(u"name"_qs).toString();
            if (xml.name() == u"interface") {
                allListed();
                interface = name == u"org.example.Pellitra1" ? kOwn : name;
                EXPECT_TRUE(served.contains(u"<interface name=\""_qs + interface + u'"'))
                    << interface.toStdString();
                unlisted = qdbus_cast<QVariantMap>(
                    Call(kProperties, u"GetAll"_qs, {interface}, f.service, f.path)
                        .arguments()
                        .value(0));
            } else if (xml.name() == u"property") {
                ASSERT_TRUE(unlisted.contains(name)) << name.toStdString() << " is not served";
                EXPECT_EQ(Signature(unlisted.take(name)),
                          xml.attributes().value(u"type"_qs).toString().toLatin1())
                    << name.toStdString();
            }
        }
        allListed();
        EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    }
}

TEST_F(BusTest, PropertyWritesAreTypedIntoTheBoxesAndAnnounced) {
    // The level first: a level plays the frequency slider's whole hertz.
    const struct {
        const char* property;
        QVariant value;
        const char* box; // the box that shows it, if any
        const char* text;
    } cases[] = {
        {"LeftLevel", 31, "Edit2", nullptr},
        {"RightLevel", 126, "Edit1", nullptr},
        {"LeftFrequency", 440.5, "RFreqEdit", "440.5"},
        {"RightFrequency", 25000.0, "LFreqEdit", "25000"},
        {"LeftPhase", 90.0, "RPhaseEdit", "90"},
        {"RightPhase", 180.5, "LPhaseEdit", "180.5"},
        {"FrequencyLock", true, nullptr, nullptr},
        {"VolumeLock", true, nullptr, nullptr},
        {"VolumeLock", false, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        const QString property = QString::fromLatin1(c.property);
        SCOPED_TRACE(c.property);
        const QDBusMessage reply = Set(property, c.value);
        ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        EXPECT_EQ(Get(property), c.value);
        EXPECT_TRUE(Announced(property, c.value));
        if (c.box) {
            EXPECT_EQ(Box(c.box)->text(),
                      c.text ? QString::fromLatin1(c.text) : pellitra::VolumeText(c.value.toInt()));
        }
    }
    EXPECT_TRUE(form->FrequencyLock()->isChecked());
    EXPECT_FALSE(form->VolumeLock()->isChecked());
    // The frequency played, not the box: 25000 is beyond the slider.
    EXPECT_EQ(form->PlayedFrequency(Channel::Right), 25000.0);
    ExpectNoBoxes();
}

TEST_F(BusTest, ChangesByHandAreAnnouncedToo) {
    // The left channel's slider, as a drag moves it.
    form->findChild<QSlider*>("RFreqTrackBar")->setValue(1001);
    EXPECT_TRUE(Announced(u"LeftFrequency"_qs, 1001.0));
    Box("Edit1")->setFocus();
    Box("Edit1")->setText(u"30"_qs);
    QTest::keyClick(Box("Edit1"), Qt::Key_Return);
    EXPECT_TRUE(Announced(u"RightLevel"_qs, 31));
    form->FrequencyLock()->click();
    EXPECT_TRUE(Announced(u"FrequencyLock"_qs, true));
    form->findChild<QPushButton*>("Button1")->click();
    EXPECT_TRUE(Announced(u"Rows"_qs, QVariant::fromValue(quint32(1))));
    EXPECT_EQ(Await(u"Captured"_qs).arguments().value(0), QVariant::fromValue(quint32(1)));
    form->findChild<QPushButton*>("StartButton")->click();
    EXPECT_TRUE(Announced(u"Playing"_qs, true));
    EXPECT_TRUE(Announced(u"PlaybackStatus"_qs, u"Playing"_qs, kPlayer));
}

TEST_F(BusTest, RefusedValuesChangeNothingAndShowNoBox) {
    const QVariantMap before = GetAll();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        std::function<QDBusMessage()> call;
        const char* error;
        const char* says; // a part of the message
    } cases[] = {
        {[&] { return Set(u"LeftFrequency"_qs, 0.5); }, "InvalidArgs", "not 0.5"},
        {[&] { return Set(u"LeftFrequency"_qs, nan); }, "InvalidArgs", "not nan"},
        {[&] { return Set(u"RightFrequency"_qs, 1e20); }, "InvalidArgs", "not 1e+20"},
        {[&] { return Set(u"LeftFrequency"_qs, 440); }, "InvalidArgs", "type d, not i"},
        {[&] { return Set(u"LeftLevel"_qs, 0); }, "InvalidArgs", "from 1 to 126, not 0"},
        {[&] { return Set(u"RightLevel"_qs, 127); }, "InvalidArgs", "not 127"},
        {[&] { return Set(u"LeftPhase"_qs, -1.0); }, "InvalidArgs", "not -1"},
        {[&] { return Set(u"Playing"_qs, true); }, "PropertyReadOnly", "Playing"},
        {[&] { return Set(u"Loudness"_qs, 1); }, "UnknownProperty", "Loudness"},
        {[&] {
             return Own(u"SetTone"_qs, {u"up"_qs, u"440"_qs});
         },
         "InvalidArgs", "left, right or both, not \"up\""},
        {[&] {
             return Own(u"SetTone"_qs, {u"left"_qs, u"440,50dB"_qs});
         },
         "InvalidArgs", "a level from 0 to 42 dB"},
        {[&] {
             return Own(u"SetTone"_qs, {u"both"_qs, u"0.5"_qs});
         },
         "InvalidArgs", "at least 1 Hz, as 440"},
        {[&] { return Own(u"SetTone"_qs, {u"left"_qs}); }, "InvalidArgs", "(ss), not (s)"},
        {[&] {
             return Own(u"RunSteps"_qs, {QStringList{u"--steps=500"_qs, u"--warp"_qs}});
         },
         "InvalidArgs", "Unknown option 'warp'"},
        {[&] { return Own(u"RunSteps"_qs, {QStringList{u"--dwell=2s"_qs}}); }, "InvalidArgs",
         "give --steps or --sweep"},
        {[&] { return Own(u"RunSteps"_qs, {QStringList{u"--steps=500:1ms"_qs}}); }, "InvalidArgs",
         "at least 50 ms"},
        {[&] { return Own(u"Warp"_qs); }, "UnknownMethod", "Warp"},
        {[&] {
             return Call(u"org.freedesktop.Application"_qs, u"Open"_qs,
                         {QStringList{u"file:///tmp/x"_qs}, QVariantMap()});
         },
         "NotSupported", "Open"},
    };
    for (const auto& c : cases) {
        const QDBusMessage reply = c.call();
        SCOPED_TRACE(reply.errorMessage().toStdString());
        ASSERT_EQ(reply.type(), QDBusMessage::ErrorMessage);
        EXPECT_EQ(reply.errorName(), u"org.freedesktop.DBus.Error."_qs + QLatin1String(c.error));
        EXPECT_TRUE(reply.errorMessage().contains(QLatin1String(c.says)));
    }
    EXPECT_EQ(GetAll(), before);
    EXPECT_FALSE(form->Playing());
    ExpectNoBoxes();
}

TEST_F(BusTest, SetToneIsHeardAtTheSinkAndChangedTellsWhen) {
    MonitorRecording rec;
    ASSERT_EQ(Own(u"Start"_qs).type(), QDBusMessage::ReplyMessage);
    EXPECT_TRUE(form->Playing());
    ASSERT_EQ(Own(u"SetTone"_qs, {u"left"_qs, u"440,30dB"_qs}).type(), QDBusMessage::ReplyMessage);
    const long long before = MonotonicNs();
    ASSERT_EQ(Own(u"SetTone"_qs, {u"right"_qs, u"445,30dB,90deg"_qs}).type(),
              QDBusMessage::ReplyMessage);
    const QDBusMessage changed = Await(u"Changed"_qs, 3000, [](const QDBusMessage& m) {
        return m.arguments().value(1).toDouble() == 445.0;
    });
    ASSERT_EQ(changed.type(), QDBusMessage::SignalMessage);
    EXPECT_EQ(changed.arguments().value(0).toDouble(), 440.0);
    const long long when = changed.arguments().value(2).toLongLong();
    EXPECT_GE(when, before);
    EXPECT_LT(when, before + 1'000'000'000LL) << "due within a second of the call";
    QTest::qWait(400);
    const std::vector<unsigned char> data = rec.Stop();
    // 30 dB is level 31; the right channel 90 degrees on.
    const std::vector<unsigned char> block = StereoBlock(440, 445, 31, 90);
    const std::size_t tail = 8820; // the last tenth of a second
    ASSERT_GT(data.size(), tail);
    EXPECT_NE(FindInLoop(data, data.size() - tail, block.data(), kBufferSize, tail - 2), npos)
        << "the sink does not play the tones set";
    ASSERT_EQ(Own(u"Stop"_qs).type(), QDBusMessage::ReplyMessage);
    EXPECT_FALSE(form->Playing());
    ExpectNoBoxes();
}

TEST_F(BusTest, ADeviceFailureIsAnErrorReplyWithTheBoxTextAndNoBox) {
    // The same failure from the button shows its box, with this text.
    pellitra::failpoint::FailNext(pellitra::failpoint::Call::Write);
    form->findChild<QPushButton*>("StartButton")->click();
    ASSERT_EQ(boxes.size(), 1);
    const QString text = boxes.takeFirst();

    pellitra::failpoint::FailNext(pellitra::failpoint::Call::Write);
    const QDBusMessage start = Own(u"Start"_qs);
    ASSERT_EQ(start.type(), QDBusMessage::ErrorMessage);
    EXPECT_EQ(start.errorName(), kOwn + u".Error.Device"_qs);
    EXPECT_EQ(start.errorMessage(), text);
    EXPECT_FALSE(form->Playing());

    ASSERT_EQ(Own(u"Start"_qs).type(), QDBusMessage::ReplyMessage);
    pellitra::failpoint::FailNext(pellitra::failpoint::Call::Reset);
    const QDBusMessage stop = Media(u"Stop"_qs);
    ASSERT_EQ(stop.type(), QDBusMessage::ErrorMessage);
    EXPECT_EQ(stop.errorName(), kOwn + u".Error.Device"_qs);
    EXPECT_TRUE(form->Playing()) << "a Stop that failed leaves the caption";
    ExpectNoBoxes();
}

TEST_F(BusTest, RunStepsTellsEachStepItsRowsAndItsEnd) {
    const QStringList options{u"--steps=500,1000"_qs, u"--dwell=300ms"_qs, u"--capture=dwell"_qs};
    const QDBusMessage reply = Own(u"RunSteps"_qs, {options});
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    EXPECT_TRUE(form->Playing());
    const QDBusMessage busy = Own(u"RunSteps"_qs, {options});
    EXPECT_EQ(busy.errorName(), kOwn + u".Error.Busy"_qs);

    const QDBusMessage first = Await(u"StepStarted"_qs);
    EXPECT_EQ(first.arguments(), (QVariantList{QVariant::fromValue(quint32(1)), 500.0, 500.0}));
    EXPECT_EQ(Await(u"Captured"_qs).arguments().value(0), QVariant::fromValue(quint32(1)));
    const QDBusMessage second = Await(u"StepStarted"_qs);
    EXPECT_EQ(second.arguments(), (QVariantList{QVariant::fromValue(quint32(2)), 1000.0, 1000.0}));
    EXPECT_EQ(Await(u"Captured"_qs).arguments().value(0), QVariant::fromValue(quint32(2)));
    EXPECT_EQ(Await(u"StepsEnded"_qs).arguments().value(0), QVariant(true));
    QTest::qWait(50);
    EXPECT_FALSE(form->Playing()) << "a run that ran out presses Stop";
    EXPECT_EQ(Get(u"Step"_qs), QVariant::fromValue(quint32(0)));
    const QDBusMessage table = Own(u"Table"_qs);
    const QList<QStringList> rows = qdbus_cast<QList<QStringList>>(table.arguments().value(0));
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[1].value(0), u"2"_qs);
    EXPECT_EQ(rows[1].value(1), u"1000"_qs);
    EXPECT_EQ(rows[1].size(), 5);

    // Cancelled, the tone plays on where the run was.
    ASSERT_EQ(Own(u"RunSteps"_qs, {QStringList{u"--steps=700,800"_qs, u"--dwell=10s"_qs}}).type(),
              QDBusMessage::ReplyMessage);
    EXPECT_EQ(Get(u"Step"_qs), QVariant::fromValue(quint32(1)));
    ASSERT_EQ(Own(u"CancelSteps"_qs).type(), QDBusMessage::ReplyMessage);
    EXPECT_EQ(Await(u"StepsEnded"_qs, 3000,
                    [](const QDBusMessage& m) { return !m.arguments().value(0).toBool(); })
                  .type(),
              QDBusMessage::SignalMessage);
    EXPECT_TRUE(form->Playing());
    EXPECT_EQ(Get(u"LeftFrequency"_qs), QVariant(700.0));
    ASSERT_EQ(Own(u"ClearTable"_qs).type(), QDBusMessage::ReplyMessage);
    EXPECT_EQ(Get(u"Rows"_qs), QVariant::fromValue(quint32(0)));
    ExpectNoBoxes();
}

// The desktop's media controls: they stop a tone with its fade, and never
// start one.
TEST_F(BusTest, MediaControlsStopWithTheFadeAndNeverPlay) {
    MonitorRecording rec;
    for (const char* method : {"Play", "PlayPause", "Pause", "Stop", "Next"})
        EXPECT_EQ(Media(QString::fromLatin1(method)).type(), QDBusMessage::ReplyMessage) << method;
    EXPECT_FALSE(form->Playing());
    EXPECT_EQ(Get(u"CanPlay"_qs, kPlayer), QVariant(false));
    EXPECT_EQ(Get(u"CanStop"_qs, kPlayer), QVariant(false));
    EXPECT_EQ(Get(u"PlaybackStatus"_qs, kPlayer), QVariant(u"Stopped"_qs));

    // A low tone: its own steps are small, so a cut would stand out.
    ASSERT_EQ(Own(u"SetTone"_qs, {u"both"_qs, u"100,42dB"_qs}).type(), QDBusMessage::ReplyMessage);
    form->findChild<QPushButton*>("StartButton")->click();
    ASSERT_TRUE(form->Playing());
    EXPECT_EQ(Get(u"CanStop"_qs, kPlayer), QVariant(true));
    EXPECT_EQ(qdbus_cast<QVariantMap>(Get(u"Metadata"_qs, kPlayer)).value(u"xesam:title"_qs),
              QVariant(u"100 Hz / 100 Hz"_qs));
    QTest::qWait(300);
    ASSERT_EQ(Media(u"Stop"_qs).type(), QDBusMessage::ReplyMessage);
    EXPECT_FALSE(form->Playing());
    EXPECT_TRUE(Announced(u"PlaybackStatus"_qs, u"Stopped"_qs, kPlayer));
    QTest::qWait(300);
    EXPECT_EQ(Media(u"PlayPause"_qs).type(), QDBusMessage::ReplyMessage);
    EXPECT_EQ(Media(u"Play"_qs).type(), QDBusMessage::ReplyMessage);
    QTest::qWait(300);
    EXPECT_FALSE(form->Playing());
    const std::vector<unsigned char> data = rec.Stop();
    const std::size_t first = FirstSound(data);
    ASSERT_NE(first, npos);
    std::size_t last = data.size();
    while (last > first && data[last - 1] == 0x80)
        --last;
    EXPECT_GT(double(last - first) / 88200.0, 0.2) << "the tone played until the Stop";
    EXPECT_GT(double(data.size() - last) / 88200.0, 0.4) << "the media controls started a tone";
    // 126 at 100 Hz steps about 2 a sample; a cut from the wave to silence
    // would be a step of up to 126.
    EXPECT_LE(LargestStep(data), 4) << "a Stop without its fade";
    ExpectNoBoxes();
}

TEST_F(BusTest, ActivateRaisesTheWindow) {
    form->showMinimized();
    const QDBusMessage reply =
        Call(u"org.freedesktop.Application"_qs, u"Activate"_qs, {QVariantMap()});
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    EXPECT_FALSE(form->isMinimized());
    EXPECT_TRUE(form->isVisible());
}

} // namespace

#include "bus_test.moc"
