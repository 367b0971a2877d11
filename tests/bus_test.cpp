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
// The object path is the name with each dot turned into a slash and one slash put in front, so
// a.b.C becomes /a/b/C. QString::replace edits in place, which is why it works on a copy of the
// constant.
const QString kPath = QStringLiteral("/") + QString(kName).replace(u'.', u'/');
// Besides naming the program's own interface, this is the stem of its error names, such as the
// ones ending in .Error.Device and .Error.Busy that the tests below expect.
const QString kOwn = kName + QStringLiteral("1");
const QString kMediaName = QStringLiteral("org.mpris.MediaPlayer2.pellitra");
const QString kMediaPath = QStringLiteral("/org/mpris/MediaPlayer2");
const QString kPlayer = QStringLiteral("org.mpris.MediaPlayer2.Player");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kInvalidArgs = QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs");
// The listener subscribes to exactly these names. A test that awaits a signal missing from this
// list would run into its timeout, however often the signal was sent.
const QStringList kSignals{QStringLiteral("PropertiesChanged"), QStringLiteral("Changed"),
                           QStringLiteral("StepStarted"), QStringLiteral("StepsEnded"),
                           QStringLiteral("Captured")};

} // namespace

// Every signal the client hears, in order.
class Heard : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // Grows as signals arrive and shrinks as Await takes them. The trailing underscore keeps the
    // name apart from Qt's signals keyword, which is a macro.
    QList<QDBusMessage> signals_;
public slots:
    // The connection is made by SLOT string, so this has to be a slot that moc knows. Taking the
    // raw QDBusMessage lets one slot receive signals of differing argument types.
    void Got(const QDBusMessage& message) { signals_ << message; }
};

namespace {

// Builds a real form, session and bus object for each test and talks to them as a separate bus
// client in the same process and thread. Replies and signals therefore arrive only while an event
// loop runs, which Call and Await see to.
class BusTest : public ::testing::Test {
protected:
    void SetUp() override {
        PELLITRA_NEEDS_TEST_SERVER();
        // A failed assertion here leaves SetUp only. The test body is then skipped, but TearDown
        // still runs and has to cope with members that were not yet made.
        ASSERT_TRUE(QDBusConnection::sessionBus().isConnected())
            << "runs under dbus-run-session, with a session bus of its own";
        // Set before the form is made, so a message raised during its creation is collected too.
        // The hook captures this fixture, so TearDown must take it away again.
        pellitra::SetMessageHook([this](const QString& text) { boxes << text; });
        // The form is given this object's display and the bus a reference to it, so it is made
        // first and outlives both.
        route = std::make_unique<pellitra::StatusRoute>();
        form = std::make_unique<TMForm>(nullptr, TMForm::CreateFailureNote(), route->Display());
        ASSERT_FALSE(form->CreateFailed());
        form->show();
        session = std::make_unique<pellitra::Session>(*form, pellitra::SessionOptions());
        session->Open();
        // Made last, since it holds on to the form, the session and the route; TearDown takes it
        // down before any of them.
        bus = std::make_unique<pellitra::Bus>(*form, *session, *route, pellitra::kDefaultFadeMs);
        // One client and its listener for the whole process: the bus's own
        // thread looks at a receiver for as long as the connection lives,
        // so neither goes before the application does.
        static Heard* const listener = [] {
            auto* heard = new Heard(qApp); // owned by the application
            // A second connection under its own name, not the shared sessionBus(), so the program
            // sees its caller as another peer on the bus.
            QDBusConnection c = QDBusConnection::connectToBus(QDBusConnection::SessionBus,
                                                              QStringLiteral("client"));
            // Empty service, path and interface match any sender, so PropertiesChanged is heard
            // for the program's own interface and the media player's alike. Tests tell them apart
            // by the interface in the first argument.
            for (const QString& name : kSignals)
                c.connect(QString(), QString(), QString(), name, heard, SLOT(Got(QDBusMessage)));
            return heard;
        }();
        heard = listener;
        // The listener is shared by all tests in the process. Signals left over from the previous
        // test would otherwise satisfy this one's waits.
        heard->signals_.clear();
        // Looks up the connection opened above by its name and opens nothing itself, so it must
        // come after the listener's initialisation.
        client = std::make_unique<QDBusConnection>(QStringLiteral("client"));
        ASSERT_TRUE(client->isConnected());
    }
    void TearDown() override {
        // Drops this handle only; the named connection stays open for the next test. The rest goes
        // in the reverse of the order in which SetUp made it, each object before those it refers
        // to.
        client.reset();
        bus.reset();
        session.reset();
        // The form is null when SetUp stopped before making it.
        if (form)
            form->close();
        form.reset();
        // Disarms a failure that the test set up but never reached, which would otherwise hit the
        // next test.
        pellitra::failpoint::Clear();
        pellitra::SetMessageHook(nullptr);
    }

    // A call as a script makes it, waiting for its reply while the window
    // goes on handling events.
    QDBusMessage Call(const QString& interface, const QString& method, QVariantList args = {},
                      const QString& service = kName, const QString& path = kPath) {
        QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, method);
        call.setArguments(args);
        // The object that answers lives in this same thread. A plain blocking call would stop the
        // loop that has to produce the reply and end in the 5000 ms timeout, so this one keeps a
        // loop running. Signals can therefore reach the listener before the call returns, and they
        // wait in its list until Await looks.
        return client->call(call, QDBus::BlockWithGui, 5000);
    }
    QDBusMessage Own(const QString& method, QVariantList args = {}) {
        return Call(kOwn, method, std::move(args));
    }
    QDBusMessage Media(const QString& method) {
        return Call(kPlayer, method, {}, kMediaName, kMediaPath);
    }
    QVariant Get(const QString& property, const QString& interface = kOwn) {
        // The interface decides where to ask: org.mpris names go to the media player's service and
        // path, anything else to the application's.
        const bool media = interface.startsWith(QStringLiteral("org.mpris"));
        const QDBusMessage reply = Call(kProperties, QStringLiteral("Get"), {interface, property},
                                        media ? kMediaName : kName, media ? kMediaPath : kPath);
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        // Get replies with a D-Bus variant, so the value sits one level down: the argument is a
        // QDBusVariant and its content is the property. A reply without arguments yields an
        // invalid QVariant.
        return reply.arguments().isEmpty()
                   ? QVariant()
                   : qvariant_cast<QDBusVariant>(reply.arguments().front()).variant();
    }
    QVariantMap GetAll(const QString& interface = kOwn) {
        // Asks at the application's service and path whatever the interface, so it suits only
        // interfaces served there. The map arrives still marshalled, and qdbus_cast unpacks it.
        const QDBusMessage reply = Call(kProperties, QStringLiteral("GetAll"), {interface});
        return reply.arguments().isEmpty() ? QVariantMap()
                                           : qdbus_cast<QVariantMap>(reply.arguments().front());
    }
    QDBusMessage Set(const QString& property, const QVariant& value) {
        // The QDBusVariant wrapper sends the value as type v with its own type inside. The C++
        // type of the argument thus matters: 440 goes out as an i and 440.0 as a d.
        return Call(kProperties, QStringLiteral("Set"),
                    {kOwn, property, QVariant::fromValue(QDBusVariant(value))});
    }

    // The first signal of that name not yet taken that matches, waited for
    // up to ms and taken; an invalid message when none came.
    QDBusMessage Await(const QString& name, int ms = 3000,
                       const std::function<bool(const QDBusMessage&)>& matches = {}) {
        // The list is searched before the time is checked, so a signal that has already come is
        // found without waiting, and one last search follows the final wait. With 3000 ms that is
        // up to 300 waits of 10 ms, during which the event loop delivers new signals.
        for (int waited = 0;; waited += 10) {
            for (qsizetype i = 0; i < heard->signals_.size(); ++i) {
                // Copied, not referenced, because the entry is removed before it is returned.
                const QDBusMessage m = heard->signals_[i];
                if (m.member() == name && (!matches || matches(m))) {
                    // Taking the signal out makes the next call for the same name return the
                    // following one. Signals passed over stay in the list, so waits for different
                    // names do not check the order between them.
                    heard->signals_.remove(i);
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
        // Argument 0 of PropertiesChanged is the interface and argument 1 the map of changed
        // values. A match takes the whole signal, so a second property told in that same signal
        // can no longer be found by a later call.
        return Await(QStringLiteral("PropertiesChanged"), 3000, [&](const QDBusMessage& m) {
                   const QVariantMap changed = qdbus_cast<QVariantMap>(m.arguments().value(1));
                   return m.arguments().value(0).toString() == interface &&
                          changed.contains(property) && changed[property] == value;
               }).type() == QDBusMessage::SignalMessage;
    }
    void ExpectNoBoxes() const { EXPECT_TRUE(boxes.isEmpty()) << boxes.join('|').toStdString(); }
    // Finds a text box by its Qt object name; null when the form has no line edit of that name.
    QLineEdit* Box(const char* name) const { return form->findChild<QLineEdit*>(name); }

    // Declared in the order of dependence, so that even without TearDown the members would be
    // destroyed bus first and route last.
    std::unique_ptr<pellitra::StatusRoute> route;
    std::unique_ptr<TMForm> form;
    std::unique_ptr<pellitra::Session> session;
    std::unique_ptr<pellitra::Bus> bus;
    std::unique_ptr<QDBusConnection> client;
    // Not owned: it points at the process-wide listener and is null until SetUp has got that far.
    Heard* heard = nullptr;
    // Texts of the message boxes raised since SetUp. A test that expects a box must take its text
    // out before calling ExpectNoBoxes.
    QStringList boxes;
};

// The greatest jump between neighbouring samples of one channel. Bytes alternate left and right,
// so the previous sample of the same channel is two back: 80 80 83 7e in hex gives jumps of 3 and
// 2, hence 3. Input of two bytes or fewer gives 0.
int LargestStep(const std::vector<unsigned char>& samples) {
    int largest = 0;
    for (std::size_t i = 2; i < samples.size(); ++i)
        largest = std::max(largest, std::abs(int(samples[i]) - int(samples[i - 2])));
    return largest;
}

TEST_F(BusTest, OwnsTheApplicationIdAndTheMediaPlayerName) {
    EXPECT_EQ(bus->Name(), kName);
    EXPECT_EQ(bus->MediaName(), kMediaName);
    // Asks the bus daemon itself, so this holds only if the names were really acquired, not merely
    // stored by the bus object.
    EXPECT_TRUE(client->interface()->isServiceRegistered(kName).value());
    EXPECT_TRUE(client->interface()->isServiceRegistered(kMediaName).value());
    EXPECT_EQ(Get(QStringLiteral("Identity"), QStringLiteral("org.mpris.MediaPlayer2")).toString(),
              QStringLiteral("Pellitra"));
    EXPECT_EQ(
        Get(QStringLiteral("DesktopEntry"), QStringLiteral("org.mpris.MediaPlayer2")).toString(),
        kName);
}

// The D-Bus type of a value as QtDBus hands it over.
QByteArray Signature(const QVariant& value) {
    // QtDBus turns simple values into native types but leaves compound ones marshalled as a
    // QDBusArgument, which carries its own signature. A double takes the other path and gives d; a
    // nested property map comes through here as a{sv}.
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
        const QString served = Call(QStringLiteral("org.freedesktop.DBus.Introspectable"),
                                    QStringLiteral("Introspect"), {}, f.service, f.path)
                                   .arguments()
                                   .value(0)
                                   .toString();
        QXmlStreamReader xml(&file);
        QString interface;
        QVariantMap unlisted; // served, and not yet found in the file
        // Judges the interface just finished, so it runs when the next one begins and once more
        // after the loop. On the first call the map is still empty and it passes.
        const auto allListed = [&] {
            EXPECT_TRUE(unlisted.isEmpty())
                << interface.toStdString() << " serves "
                << QStringList(unlisted.keys()).join(u' ').toStdString();
        };
        while (!xml.atEnd()) {
            xml.readNext();
            if (!xml.isStartElement())
                continue;
            const QString name = xml.attributes().value(QStringLiteral("name")).toString();
            if (xml.name() == u"interface") {
                allListed();
                // The file spells out one fixed interface name, while the served one is derived
                // from the application id; the two are matched here.
                interface = name == u"org.example.Pellitra1" ? kOwn : name;
                EXPECT_TRUE(
                    served.contains(QStringLiteral("<interface name=\"") + interface + u'"'))
                    << interface.toStdString();
                // Starts with everything served under the interface. Each property element then
                // takes its own out, and what remains is served but not in the file.
                unlisted = qdbus_cast<QVariantMap>(
                    Call(kProperties, QStringLiteral("GetAll"), {interface}, f.service, f.path)
                        .arguments()
                        .value(0));
            } else if (xml.name() == u"property") {
                ASSERT_TRUE(unlisted.contains(name)) << name.toStdString() << " is not served";
                // take() both fetches the value for the type check and strikes it off the list of
                // unlisted ones.
                EXPECT_EQ(Signature(unlisted.take(name)),
                          xml.attributes().value(QStringLiteral("type")).toString().toLatin1())
                    << name.toStdString();
            }
        }
        allListed();
        // atEnd() is also true once the reader meets an error, so a malformed file would otherwise
        // pass as a short one.
        EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    }
}

TEST_F(BusTest, PropertyWritesAreTypedIntoTheBoxesAndAnnounced) {
    // The level first: a level plays the frequency slider's whole hertz.
    const struct {
        const char* property;
        QVariant value;
        // Box names run opposite to the channels: the left frequency shows in RFreqEdit and the
        // right one in LFreqEdit.
        const char* box; // the box that shows it, if any
        // Null with a box given means the box shows a level, and the expected text is worked out
        // with VolumeText.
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
    // The cases run in order on one form, so their effects add up: VolumeLock goes on and then
    // off, while FrequencyLock stays on for the check after the loop.
    for (const auto& c : cases) {
        const QString property = QString::fromLatin1(c.property);
        SCOPED_TRACE(c.property);
        const QDBusMessage reply = Set(property, c.value);
        ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        EXPECT_EQ(Get(property), c.value);
        // Waiting for the signal in each round also takes it from the list, so it cannot stand in
        // for a later case.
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
    EXPECT_TRUE(Announced(QStringLiteral("LeftFrequency"), 1001.0));
    Box("Edit1")->setFocus();
    Box("Edit1")->setText(QStringLiteral("30"));
    // Setting the text from code sends no returnPressed or editingFinished, so the key press is
    // what commits it. The box takes decibels, and the 30 typed is announced as level 31.
    QTest::keyClick(Box("Edit1"), Qt::Key_Return);
    EXPECT_TRUE(Announced(QStringLiteral("RightLevel"), 31));
    form->FrequencyLock()->click();
    EXPECT_TRUE(Announced(QStringLiteral("FrequencyLock"), true));
    form->findChild<QPushButton*>("Button1")->click();
    // The count travels as an unsigned 32-bit number, hence the quint32. The Captured signal that
    // follows carries the new row's number, also 1 for the first row.
    EXPECT_TRUE(Announced(QStringLiteral("Rows"), QVariant::fromValue(quint32(1))));
    EXPECT_EQ(Await(QStringLiteral("Captured")).arguments().value(0),
              QVariant::fromValue(quint32(1)));
    form->findChild<QPushButton*>("StartButton")->click();
    // One press is told on two interfaces, as Playing on the program's own and as PlaybackStatus
    // on the media player's. Each is awaited as a signal of its own.
    EXPECT_TRUE(Announced(QStringLiteral("Playing"), true));
    EXPECT_TRUE(Announced(QStringLiteral("PlaybackStatus"), QStringLiteral("Playing"), kPlayer));
}

TEST_F(BusTest, RefusedValuesChangeNothingAndShowNoBox) {
    // A snapshot of all the properties, compared after every refused call has been made, so a
    // value that slipped through in any case shows up at the end.
    const QVariantMap before = GetAll();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        // Stored as a function so that each call is made in its turn inside the loop, not while
        // the table is built.
        std::function<QDBusMessage()> call;
        // The last part of the error name; the loop puts the standard org.freedesktop.DBus.Error.
        // prefix in front.
        const char* error;
        const char* says; // a part of the message
    } cases[] = {
        {[&] { return Set(QStringLiteral("LeftFrequency"), 0.5); }, "InvalidArgs", "not 0.5"},
        {[&] { return Set(QStringLiteral("LeftFrequency"), nan); }, "InvalidArgs", "not nan"},
        {[&] { return Set(QStringLiteral("RightFrequency"), 1e20); }, "InvalidArgs", "not 1e+20"},
        {[&] { return Set(QStringLiteral("LeftFrequency"), 440); }, "InvalidArgs", "type d, not i"},
        {[&] { return Set(QStringLiteral("LeftLevel"), 0); }, "InvalidArgs",
         "from 1 to 126, not 0"},
        {[&] { return Set(QStringLiteral("RightLevel"), 127); }, "InvalidArgs", "not 127"},
        {[&] { return Set(QStringLiteral("LeftPhase"), -1.0); }, "InvalidArgs", "not -1"},
        {[&] { return Set(QStringLiteral("Playing"), true); }, "PropertyReadOnly", "Playing"},
        {[&] { return Set(QStringLiteral("Loudness"), 1); }, "UnknownProperty", "Loudness"},
        {[&] {
             return Own(QStringLiteral("SetTone"), {QStringLiteral("up"), QStringLiteral("440")});
         },
         "InvalidArgs", "left, right or both, not \"up\""},
        {[&] {
             return Own(QStringLiteral("SetTone"),
                        {QStringLiteral("left"), QStringLiteral("440,50dB")});
         },
         "InvalidArgs", "a level from 0 to 42 dB"},
        {[&] {
             return Own(QStringLiteral("SetTone"), {QStringLiteral("both"), QStringLiteral("0.5")});
         },
         "InvalidArgs", "at least 1 Hz, as 440"},
        {[&] { return Own(QStringLiteral("SetTone"), {QStringLiteral("left")}); }, "InvalidArgs",
         "(ss), not (s)"},
        {[&] {
             return Own(QStringLiteral("RunSteps"),
                        {QStringList{QStringLiteral("--steps=500"), QStringLiteral("--warp")}});
         },
         "InvalidArgs", "Unknown option 'warp'"},
        {[&] {
             return Own(QStringLiteral("RunSteps"), {QStringList{QStringLiteral("--dwell=2s")}});
         },
         "InvalidArgs", "give --steps or --sweep"},
        {[&] {
             return Own(QStringLiteral("RunSteps"),
                        {QStringList{QStringLiteral("--steps=500:1ms")}});
         },
         "InvalidArgs", "at least 50 ms"},
        {[&] { return Own(QStringLiteral("Warp")); }, "UnknownMethod", "Warp"},
        {[&] {
             return Call(QStringLiteral("org.freedesktop.Application"), QStringLiteral("Open"),
                         {QStringList{QStringLiteral("file:///tmp/x")}, QVariantMap()});
         },
         "NotSupported", "Open"},
    };
    for (const auto& c : cases) {
        const QDBusMessage reply = c.call();
        // Puts the message received into any failure report, since the table entries carry no
        // label.
        SCOPED_TRACE(reply.errorMessage().toStdString());
        ASSERT_EQ(reply.type(), QDBusMessage::ErrorMessage);
        EXPECT_EQ(reply.errorName(),
                  QStringLiteral("org.freedesktop.DBus.Error.") + QLatin1String(c.error));
        EXPECT_TRUE(reply.errorMessage().contains(QLatin1String(c.says)));
    }
    EXPECT_EQ(GetAll(), before);
    EXPECT_FALSE(form->Playing());
    ExpectNoBoxes();
}

TEST_F(BusTest, SetToneIsHeardAtTheSinkAndChangedTellsWhen) {
    // Recording starts before the tone, so the end of the data can be compared with the tones set
    // while playing.
    MonitorRecording rec;
    ASSERT_EQ(Own(QStringLiteral("Start")).type(), QDBusMessage::ReplyMessage);
    EXPECT_TRUE(form->Playing());
    ASSERT_EQ(
        Own(QStringLiteral("SetTone"), {QStringLiteral("left"), QStringLiteral("440,30dB")}).type(),
        QDBusMessage::ReplyMessage);
    // Taken just before the second SetTone, as the lower bound for the time that Changed reports;
    // both are compared as nanoseconds.
    const long long before = MonotonicNs();
    ASSERT_EQ(
        Own(QStringLiteral("SetTone"), {QStringLiteral("right"), QStringLiteral("445,30dB,90deg")})
            .type(),
        QDBusMessage::ReplyMessage);
    // Start and the first SetTone may send Changed as well. Asking for 445 on the right picks the
    // signal that belongs to the second call.
    const QDBusMessage changed = Await(QStringLiteral("Changed"), 3000, [](const QDBusMessage& m) {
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
    // At 88200 bytes a second, which is 44100 pairs of one byte per channel, a tenth is 8820
    // bytes. Only this end part is compared, because the earlier data still holds the previous
    // tones.
    const std::size_t tail = 8820; // the last tenth of a second
    ASSERT_GT(data.size(), tail);
    EXPECT_NE(FindInLoop(data, data.size() - tail, block.data(), kBufferSize, tail - 2), npos)
        << "the sink does not play the tones set";
    ASSERT_EQ(Own(QStringLiteral("Stop")).type(), QDBusMessage::ReplyMessage);
    EXPECT_FALSE(form->Playing());
    ExpectNoBoxes();
}

TEST_F(BusTest, ADeviceFailureIsAnErrorReplyWithTheBoxTextAndNoBox) {
    // The same failure from the button shows its box, with this text.
    pellitra::failpoint::FailNext(pellitra::failpoint::Call::Write);
    form->findChild<QPushButton*>("StartButton")->click();
    ASSERT_EQ(boxes.size(), 1);
    // Taking the text also empties the list, so the final check covers only what the bus calls
    // did.
    const QString text = boxes.takeFirst();

    // The button's attempt used up the first armed failure, so it is armed again for the call.
    pellitra::failpoint::FailNext(pellitra::failpoint::Call::Write);
    const QDBusMessage start = Own(QStringLiteral("Start"));
    ASSERT_EQ(start.type(), QDBusMessage::ErrorMessage);
    EXPECT_EQ(start.errorName(), kOwn + QStringLiteral(".Error.Device"));
    EXPECT_EQ(start.errorMessage(), text);
    EXPECT_FALSE(form->Playing());

    // Starting now succeeds, which shows that the failed attempt left nothing in the way, and it
    // provides the playing tone that the failing Stop needs.
    ASSERT_EQ(Own(QStringLiteral("Start")).type(), QDBusMessage::ReplyMessage);
    pellitra::failpoint::FailNext(pellitra::failpoint::Call::Reset);
    const QDBusMessage stop = Media(QStringLiteral("Stop"));
    ASSERT_EQ(stop.type(), QDBusMessage::ErrorMessage);
    // The media player's Stop reports a device failure under the program's own error name, not one
    // from the player interface.
    EXPECT_EQ(stop.errorName(), kOwn + QStringLiteral(".Error.Device"));
    EXPECT_TRUE(form->Playing()) << "a Stop that failed leaves the caption";
    ExpectNoBoxes();
}

TEST_F(BusTest, RunStepsTellsEachStepItsRowsAndItsEnd) {
    const QStringList options{QStringLiteral("--steps=500,1000"), QStringLiteral("--dwell=300ms"),
                              QStringLiteral("--capture=dwell")};
    const QDBusMessage reply = Own(QStringLiteral("RunSteps"), {options});
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    EXPECT_TRUE(form->Playing());
    // Sent while the first run is still in its 300 ms steps; a second run is refused and the first
    // goes on, as the signals below show.
    const QDBusMessage busy = Own(QStringLiteral("RunSteps"), {options});
    EXPECT_EQ(busy.errorName(), kOwn + QStringLiteral(".Error.Busy"));

    const QDBusMessage first = Await(QStringLiteral("StepStarted"));
    // The arguments are the step's number, counted from 1, and the two frequencies, equal here
    // because each step gives one value for both.
    EXPECT_EQ(first.arguments(), (QVariantList{QVariant::fromValue(quint32(1)), 500.0, 500.0}));
    EXPECT_EQ(Await(QStringLiteral("Captured")).arguments().value(0),
              QVariant::fromValue(quint32(1)));
    const QDBusMessage second = Await(QStringLiteral("StepStarted"));
    EXPECT_EQ(second.arguments(), (QVariantList{QVariant::fromValue(quint32(2)), 1000.0, 1000.0}));
    EXPECT_EQ(Await(QStringLiteral("Captured")).arguments().value(0),
              QVariant::fromValue(quint32(2)));
    // True means the run reached its end; the cancelled run further down reports false.
    EXPECT_EQ(Await(QStringLiteral("StepsEnded")).arguments().value(0), QVariant(true));
    // The step property followed the run: 1, 2, then none.
    for (const quint32 step : {1u, 2u, 0u})
        EXPECT_TRUE(Announced(QStringLiteral("Step"), QVariant::fromValue(step))) << step;
    // Gives the event loop time to finish what follows StepsEnded before the state is read.
    QTest::qWait(50);
    EXPECT_FALSE(form->Playing()) << "a run that ran out presses Stop";
    EXPECT_EQ(Get(QStringLiteral("Step")), QVariant::fromValue(quint32(0)));
    const QDBusMessage table = Own(QStringLiteral("Table"));
    // The table is an array of string arrays. With --capture=dwell each of the two steps left one
    // row, which begins with its number and frequency.
    const QList<QStringList> rows = qdbus_cast<QList<QStringList>>(table.arguments().value(0));
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[1].value(0), QStringLiteral("2"));
    EXPECT_EQ(rows[1].value(1), QStringLiteral("1000"));
    EXPECT_EQ(rows[1].size(), 5);

    // Cancelled, the tone plays on where the run was.
    ASSERT_EQ(Own(QStringLiteral("RunSteps"),
                  {QStringList{QStringLiteral("--steps=700,800"), QStringLiteral("--dwell=10s")}})
                  .type(),
              QDBusMessage::ReplyMessage);
    // The dwell of 10 s keeps the run in step 1 for all the checks up to the cancel.
    EXPECT_EQ(Get(QStringLiteral("Step")), QVariant::fromValue(quint32(1)));
    ASSERT_EQ(Own(QStringLiteral("CancelSteps")).type(), QDBusMessage::ReplyMessage);
    // The filter passes over any StepsEnded that reports true and accepts only the one for a
    // cancelled run.
    EXPECT_EQ(Await(QStringLiteral("StepsEnded"), 3000,
                    [](const QDBusMessage& m) { return !m.arguments().value(0).toBool(); })
                  .type(),
              QDBusMessage::SignalMessage);
    EXPECT_TRUE(form->Playing());
    EXPECT_EQ(Get(QStringLiteral("LeftFrequency")), QVariant(700.0));
    ASSERT_EQ(Own(QStringLiteral("ClearTable")).type(), QDBusMessage::ReplyMessage);
    EXPECT_EQ(Get(QStringLiteral("Rows")), QVariant::fromValue(quint32(0)));
    ExpectNoBoxes();
}

// The desktop's media controls: they stop a tone with its fade, and never
// start one.
TEST_F(BusTest, MediaControlsStopWithTheFadeAndNeverPlay) {
    MonitorRecording rec;
    // With nothing playing, each control is still answered with a normal reply rather than an
    // error, and none of them starts a tone.
    for (const char* method : {"Play", "PlayPause", "Pause", "Stop", "Next"})
        EXPECT_EQ(Media(QString::fromLatin1(method)).type(), QDBusMessage::ReplyMessage) << method;
    EXPECT_FALSE(form->Playing());
    EXPECT_EQ(Get(QStringLiteral("CanPlay"), kPlayer), QVariant(false));
    EXPECT_EQ(Get(QStringLiteral("CanStop"), kPlayer), QVariant(false));
    EXPECT_EQ(Get(QStringLiteral("PlaybackStatus"), kPlayer), QVariant(QStringLiteral("Stopped")));

    // A low tone: its own steps are small, so a cut would stand out.
    ASSERT_EQ(
        Own(QStringLiteral("SetTone"), {QStringLiteral("both"), QStringLiteral("100,42dB")}).type(),
        QDBusMessage::ReplyMessage);
    // Started from the window, because the media controls cannot do it.
    form->findChild<QPushButton*>("StartButton")->click();
    ASSERT_TRUE(form->Playing());
    EXPECT_EQ(Get(QStringLiteral("CanStop"), kPlayer), QVariant(true));
    // Metadata is a map inside the property's variant and arrives marshalled, so it needs a cast
    // of its own before the title can be read.
    EXPECT_EQ(qdbus_cast<QVariantMap>(Get(QStringLiteral("Metadata"), kPlayer))
                  .value(QStringLiteral("xesam:title")),
              QVariant(QStringLiteral("100 Hz / 100 Hz")));
    QTest::qWait(300);
    ASSERT_EQ(Media(QStringLiteral("Stop")).type(), QDBusMessage::ReplyMessage);
    EXPECT_FALSE(form->Playing());
    EXPECT_TRUE(Announced(QStringLiteral("PlaybackStatus"), QStringLiteral("Stopped"), kPlayer));
    QTest::qWait(300);
    // Sent after the Stop has had 300 ms to settle, so that a tone started by either would show as
    // sound late in the recording.
    EXPECT_EQ(Media(QStringLiteral("PlayPause")).type(), QDBusMessage::ReplyMessage);
    EXPECT_EQ(Media(QStringLiteral("Play")).type(), QDBusMessage::ReplyMessage);
    QTest::qWait(300);
    EXPECT_FALSE(form->Playing());
    const std::vector<unsigned char> data = rec.Stop();
    const std::size_t first = FirstSound(data);
    ASSERT_NE(first, npos);
    std::size_t last = data.size();
    // Walks back over the silence at the end; 0x80 is the midpoint of unsigned 8-bit samples. The
    // bound at first keeps it from running past the start of the sound.
    while (last > first && data[last - 1] == 0x80)
        --last;
    // Bytes over 88200 are seconds: the tone ran for about 300 ms before the Stop, and 0.2 s, or
    // 17640 bytes, is the least accepted.
    EXPECT_GT(double(last - first) / 88200.0, 0.2) << "the tone played until the Stop";
    // Two waits of 300 ms follow the Stop, so more than 0.4 s of silence must remain after the
    // fade. A tone begun by PlayPause or Play would cut that short.
    EXPECT_GT(double(data.size() - last) / 88200.0, 0.4) << "the media controls started a tone";
    // 126 at 100 Hz steps about 2 a sample; a cut from the wave to silence
    // would be a step of up to 126.
    EXPECT_LE(LargestStep(data), 4) << "a Stop without its fade";
    ExpectNoBoxes();
}

TEST_F(BusTest, ActivateRaisesTheWindow) {
    // Minimized first, so that the checks below can only pass if the call really restored the
    // window.
    form->showMinimized();
    // Activate takes one map of platform data; an empty one is enough here.
    const QDBusMessage reply = Call(QStringLiteral("org.freedesktop.Application"),
                                    QStringLiteral("Activate"), {QVariantMap()});
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    EXPECT_FALSE(form->isMinimized());
    EXPECT_TRUE(form->isVisible());
}

} // namespace

#include "bus_test.moc"
