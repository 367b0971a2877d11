/*
 * Puts the running window on the session bus: clients call methods and read or write properties,
 * and signals tell them what changed. A call reaches a BusObject, which looks it up in tables that
 * Bus::State fills with functions acting on the form and the session, and the resulting Outcome
 * becomes a reply or an error. In the other direction, signals of the form and session start a
 * zero timer, whose Flush compares the properties with those last told and announces the
 * differences. StatusRoute lets a bus call take the device's status text as its error instead of
 * having it displayed. Objects are registered before the names are claimed, and taken off the bus
 * before they are freed.
 */
#include "ui/bus.h"

#include "audio/device.h"
#include "platform/appinfo.h"
#include "platform/messages.h"
#include "platform/numtext.h"
#include "synth/units.h"
#include "ui/session.h"
#include "waveout/waveout.h"

#include <QCheckBox>
#include <QCommandLineParser>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QFile>
#include <QTimer>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <string_view>
#include <utility>
#include <vector>

// Outside any namespace: the macro declares the resource's global initialiser.
static void InitBusResources() {
    // Resources linked in from a static library may be left out unless something refers to them,
    // and this call is such a reference. It has to run before InterfacesOf opens a ":/dbus/" file.
    Q_INIT_RESOURCE(pellitra);
}

namespace pellitra {

// An empty display falls back to ShowMessage, so Display never calls an empty function.
StatusRoute::StatusRoute(TMForm::StatusDisplay display)
    : display(display ? std::move(display) : TMForm::StatusDisplay(ShowMessage)) {}

// The returned function keeps a pointer to this route, so the route must outlive whoever holds it.
// Which way a text goes is decided when it arrives: with a Catch in place the first text is kept
// and later ones are dropped, and none of them is displayed.
TMForm::StatusDisplay StatusRoute::Display() {
    return [this](const QString& text) {
        if (!catching)
            display(text);
        else if (!catching->text)
            catching->text = text;
    };
}

// Catches nest: the newest one gets the texts, and the one it covers is remembered in outer.
StatusRoute::Catch::Catch(StatusRoute& route) : route(route), outer(route.catching) {
    route.catching = this;
}

// Puts back the covering catch, or none. This only works when catches end in the reverse order of
// their making, as scoped locals do.
StatusRoute::Catch::~Catch() {
    route.catching = outer;
}

namespace {

using Clock = std::chrono::steady_clock;

const QString kPropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kIntrospectable = QStringLiteral("org.freedesktop.DBus.Introspectable");
const QString kInvalidArgs = QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs");
const QString kNotSupported = QStringLiteral("org.freedesktop.DBus.Error.NotSupported");
const QString kUnknownMethod = QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod");
const QString kUnknownInterface = QStringLiteral("org.freedesktop.DBus.Error.UnknownInterface");
const QString kUnknownProperty = QStringLiteral("org.freedesktop.DBus.Error.UnknownProperty");
const QString kReadOnly = QStringLiteral("org.freedesktop.DBus.Error.PropertyReadOnly");
const QString kMediaPath = QStringLiteral("/org/mpris/MediaPlayer2");
const QString kMediaName = QStringLiteral("org.mpris.MediaPlayer2.pellitra");
// The interface name the tree's introspection file is written for.
const QString kTreeInterface = QStringLiteral("org.example.Pellitra1");

// A PulseAudio rewrite lands this far ahead of what the sink has taken (the
// engine's margin for a change).
constexpr std::chrono::microseconds kPulseRewriteAhead(5000);

// What a call comes to: its out arguments, or an error's name and text.
struct Outcome {
    // Used only on success; an empty error name is what marks success, so a refusal must always
    // carry a name.
    QVariantList out;
    QString error;
    QString text;
};

Outcome Done(QVariantList out = {}) {
    return {std::move(out), {}, {}};
}

Outcome Refuse(QString error, QString text) {
    return {{}, std::move(error), std::move(text)};
}

struct Method {
    // Compared as a whole string with the call's signature, so run may index its arguments without
    // checking their count or types. An empty one means the method takes no arguments.
    QString in; // the arguments' signature
    std::function<Outcome(const QVariantList&)> run;
};

// One entry of the tables behind Get, GetAll, Set and PropertiesChanged. The type is consulted
// only when writing, so a property without set may leave it empty.
struct Property {
    QString type;
    std::function<QVariant()> get;
    std::function<Outcome(const QVariant&)> set; // none: read-only
};

// The tables answer the calls, while the introspection text only describes them. A method or
// property added here must also go into the resource file, or clients that introspect will not see
// it.
struct Interface {
    QString name;
    std::map<QString, Method> methods;
    std::map<QString, Property> properties;
    std::map<QString, QVariant> told; // as last announced
};

// The interfaces of an introspection file of the tree, renamed for the id
// the program runs as.
QString InterfacesOf(const QString& resource, const QString& ownInterface) {
    // A resource that can't be opened, or holds no interface, gives an empty text: the object
    // still answers its calls and merely describes fewer interfaces.
    QFile file(resource);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QString xml = QString::fromUtf8(file.readAll());
    // Keeps everything from the first interface's opening tag to the last one's closing tag. The
    // doctype and node tags around them are dropped because Document writes its own, and several
    // files may be joined inside one node.
    const qsizetype from = xml.indexOf(QLatin1String("<interface "));
    const QLatin1String end("</interface>");
    const qsizetype to = xml.lastIndexOf(end);
    if (from < 0 || to < 0)
        return {};
    xml = xml.mid(from, to + end.size() - from);
    // The quotes are part of the match, so only a complete attribute value is renamed and not a
    // longer name that begins the same way.
    xml.replace(QLatin1Char('"') + kTreeInterface + QLatin1Char('"'),
                QLatin1Char('"') + ownInterface + QLatin1Char('"'));
    return xml + QLatin1Char('\n');
}

// An object on the bus served from tables of methods and properties; it
// answers every call, and tells PropertiesChanged for what Announce finds
// changed.
class BusObject : public QDBusVirtualObject {
public:
    // The interfaces are filled in afterwards, and must be in place before the object is
    // registered or Announce first runs.
    BusObject(QDBusConnection connection, QString path, QString xml)
        : connection(std::move(connection)), path(std::move(path)), xml(std::move(xml)) {}

    // The order matters for a call that names no interface: the first one here that has the method
    // answers it.
    std::vector<Interface> interfaces;

    QString introspect(const QString&) const override { return xml; }

    // Sorts a call by its interface: properties, introspection, or the method tables for
    // everything else. Every method call ends in an Outcome, so a caller that expects a reply gets
    // an answer even to an unknown name.
    bool handleMessage(const QDBusMessage& call, const QDBusConnection& via) override {
        // False tells Qt that the message was not handled here.
        if (call.type() != QDBusMessage::MethodCallMessage)
            return false;
        Outcome outcome;
        if (call.interface() == kPropertiesInterface)
            outcome = PropertyCall(call);
        else if (call.interface() == kIntrospectable && call.member() == u"Introspect")
            outcome = Done({Document()});
        else
            outcome = MethodCall(call);
        // A caller may ask for no reply; the method has still run by now, and its outcome is
        // dropped.
        if (call.isReplyRequired())
            via.send(outcome.error.isEmpty() ? call.createReply(outcome.out)
                                             : call.createErrorReply(outcome.error, outcome.text));
        return true;
    }

    // Sends on the connection given at construction and from this object's path, so signals go out
    // even when no call is being handled.
    void Emit(const QString& interface, const QString& name, const QVariantList& args) const {
        QDBusMessage signal = QDBusMessage::createSignal(path, interface, name);
        signal.setArguments(args);
        connection.send(signal);
    }

    // The first call takes the values as they are, announcing nothing.
    void Announce() {
        // Reads every property again and compares it with the value last told, so no setter has to
        // report what it changed. A value that changed and changed back between two rounds is not
        // announced.
        for (Interface& i : interfaces) {
            QVariantMap changed;
            for (const auto& [name, property] : i.properties) {
                QVariant now = property.get();
                const auto was = i.told.find(name);
                if (was != i.told.end() && was->second == now)
                    continue;
                // A property seen for the first time is only recorded; this is what makes the
                // first round silent.
                if (was != i.told.end())
                    changed.insert(name, now);
                i.told[name] = std::move(now);
            }
            // One signal for each interface with changes, carrying all of them. The list of
            // invalidated names stays empty because new values are always sent along.
            if (!changed.isEmpty())
                Emit(kPropertiesInterface, QStringLiteral("PropertiesChanged"),
                     {i.name, changed, QStringList()});
        }
    }

private:
    // Introspectable and Properties are served by handleMessage and not from the tables, so they
    // are described here by hand, and the text of the tables' interfaces follows inside the same
    // node.
    QString Document() const {
        return QStringLiteral(
                   "<!DOCTYPE node PUBLIC \"-//freedesktop//DTD D-BUS Object Introspection "
                   "1.0//EN\"\n \"http://www.freedesktop.org/standards/dbus/1.0/"
                   "introspect.dtd\">\n<node>\n"
                   "  <interface name=\"org.freedesktop.DBus.Introspectable\">\n"
                   "    <method name=\"Introspect\">\n"
                   "      <arg name=\"xml_data\" type=\"s\" direction=\"out\"/>\n"
                   "    </method>\n  </interface>\n"
                   "  <interface name=\"org.freedesktop.DBus.Properties\">\n"
                   "    <method name=\"Get\">\n"
                   "      <arg name=\"interface_name\" type=\"s\" direction=\"in\"/>\n"
                   "      <arg name=\"property_name\" type=\"s\" direction=\"in\"/>\n"
                   "      <arg name=\"value\" type=\"v\" direction=\"out\"/>\n"
                   "    </method>\n"
                   "    <method name=\"GetAll\">\n"
                   "      <arg name=\"interface_name\" type=\"s\" direction=\"in\"/>\n"
                   "      <arg name=\"values\" type=\"a{sv}\" direction=\"out\"/>\n"
                   "    </method>\n"
                   "    <method name=\"Set\">\n"
                   "      <arg name=\"interface_name\" type=\"s\" direction=\"in\"/>\n"
                   "      <arg name=\"property_name\" type=\"s\" direction=\"in\"/>\n"
                   "      <arg name=\"value\" type=\"v\" direction=\"in\"/>\n"
                   "    </method>\n"
                   "    <signal name=\"PropertiesChanged\">\n"
                   "      <arg name=\"interface_name\" type=\"s\"/>\n"
                   "      <arg name=\"changed_properties\" type=\"a{sv}\"/>\n"
                   "      <arg name=\"invalidated_properties\" type=\"as\"/>\n"
                   "    </signal>\n  </interface>\n") +
               xml + QStringLiteral("</node>\n");
    }

    // The pointer leads into the interfaces vector and holds only until that vector is changed.
    Interface* Find(const QString& name) {
        for (Interface& i : interfaces)
            if (i.name == name)
                return &i;
        return nullptr;
    }

    // D-Bus lets a caller leave out the interface, so an empty one matches any, and the search
    // goes on until one has the member. A method found with the wrong signature is refused at
    // once, without trying later interfaces.
    Outcome MethodCall(const QDBusMessage& call) {
        for (Interface& i : interfaces) {
            if (!call.interface().isEmpty() && call.interface() != i.name)
                continue;
            const auto m = i.methods.find(call.member());
            if (m == i.methods.end())
                continue;
            if (call.signature() != m->second.in)
                return Refuse(kInvalidArgs,
                              QStringLiteral("%1 takes (%2), not (%3)")
                                  .arg(call.member(), m->second.in, call.signature()));
            return m->second.run(call.arguments());
        }
        // Reached both for an interface that isn't here and for a known one that lacks the member.
        return Refuse(
            kUnknownMethod,
            QStringLiteral("no method %1 of %2 at %3").arg(call.member(), call.interface(), path));
    }

    Outcome PropertyCall(const QDBusMessage& call) {
        const QVariantList args = call.arguments();
        const QString member = call.member();
        const QString signature = call.signature();
        // The signatures are checked together with the names, so the indexing below is in range:
        // args[1] exists for Get and Set, and args[2] for Set.
        const bool get = member == u"Get" && signature == u"ss";
        const bool getAll = member == u"GetAll" && signature == u"s";
        const bool set = member == u"Set" && signature == u"ssv";
        if (!get && !getAll && !set)
            return Refuse(kUnknownMethod,
                          QStringLiteral("the properties interface has Get (ss), GetAll (s) and "
                                         "Set (ssv), not %1 (%2)")
                              .arg(member, signature));
        Interface* i = Find(args[0].toString());
        if (!i)
            return Refuse(kUnknownInterface,
                          QStringLiteral("no interface %1 at %2").arg(args[0].toString(), path));
        // GetAll has no property name, so it has to be answered before args[1] is read.
        if (getAll) {
            QVariantMap all;
            for (const auto& [name, property] : i->properties)
                all.insert(name, property.get());
            return Done({all});
        }
        const QString name = args[1].toString();
        const auto p = i->properties.find(name);
        if (p == i->properties.end())
            return Refuse(kUnknownProperty,
                          QStringLiteral("no property %1 in %2").arg(name, i->name));
        const Property& property = p->second;
        // Get promises a variant, so the value is wrapped in QDBusVariant; a bare one would be
        // sent as its own type, such as "d" instead of "v". The map of GetAll wraps its values by
        // itself.
        if (get)
            return Done({QVariant::fromValue(QDBusVariant(property.get()))});
        // Comes before the type check, as a read-only property may have no type recorded and would
        // otherwise be refused with a misleading text.
        if (!property.set)
            return Refuse(kReadOnly, QStringLiteral("%1 can be read, not written").arg(name));
        // The value arrives inside a QDBusVariant and is unpacked before its type is compared.
        // There is no conversion between number types: an "i" sent to LeftFrequency, which is "d",
        // is refused.
        const QVariant value = qvariant_cast<QDBusVariant>(args[2]).variant();
        const QString type = QString::fromLatin1(QDBusMetaType::typeToSignature(value.metaType()));
        if (type != property.type)
            return Refuse(
                kInvalidArgs,
                QStringLiteral("%1 takes a value of type %2, not %3")
                    .arg(name, property.type, type.isEmpty() ? QStringLiteral("another") : type));
        // The setter checks the range itself; here only the type is known to fit.
        return property.set(value);
    }

    QDBusConnection connection;
    QString path;
    QString xml;
};

// Asks for the name without waiting in its queue and without letting others take it over, so the
// answer is final: it is ours now, or it is not. A failed call counts as not owned.
bool Own(QDBusConnection& connection, const QString& name) {
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply =
        connection.interface()->registerService(name, QDBusConnectionInterface::DontQueueService,
                                                QDBusConnectionInterface::DontAllowReplacement);
    return reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered;
}

// The name, or the instance's own one beside it when another holds it.
QString OwnEither(QDBusConnection& connection, const QString& name, const QString& instance) {
    // With process id 4242 and the name taken, the media name becomes
    // "org.mpris.MediaPlayer2.pellitra.instance4242". An empty result means that neither could be
    // had.
    if (Own(connection, name))
        return name;
    const QString own = name + instance + QString::number(getpid());
    return Own(connection, own) ? own : QString();
}

// "--tone takes ..." reads as "tone takes ..." to a script.
QString Unprefixed(const QString& refusal) {
    // Cuts only the two leading dashes; those further on in the text stay.
    return refusal.startsWith(QLatin1String("--")) ? refusal.mid(2) : refusal;
}

// 17 significant digits tell any two doubles apart, so a refusal shows the value as it was
// received, even just outside a limit.
QString ValueText(double v) {
    return QString::number(v, 'g', 17);
}

// The text a box is given for a value, if it can take it as typed: the
// program's own number text, without an exponent.
std::optional<QString> TypedText(double v, double lowest) {
    // NaN compares false with everything, so the lower limit alone would let it through; isfinite
    // stops it and the infinities.
    if (!std::isfinite(v) || v < lowest)
        return std::nullopt;
    const QString text = FloatToStr(v);
    // An exponent marks a value too large or too small to be written plainly, and such text is
    // refused instead of being handed to the box.
    if (text.contains(QLatin1Char('E')))
        return std::nullopt;
    return text;
}

} // namespace

// Everything that exists only while there is a bus connection. The method tables and the signal
// handlers keep its address, so it must not move; Bus holds it by pointer.
struct Bus::State {
    State(TMForm& form, Session& session, StatusRoute& route, unsigned fadeMs,
          QDBusConnection connection)
        : form(form), session(session), route(route), fadeMs(fadeMs),
          connection(std::move(connection)),
          ownInterface(QString::fromUtf8(kAppId) + QLatin1Char('1')),
          path(QLatin1Char('/') + QString::fromUtf8(kAppId).replace(QLatin1Char('.'), u'/')) {}

    // The form, session and route are borrowed, and must outlive the calls that reach them through
    // here.
    TMForm& form;
    Session& session;
    StatusRoute& route;
    unsigned fadeMs;
    QDBusConnection connection;
    QString ownInterface;
    QString path;
    // The names actually obtained, either of them possibly the instance's own, or empty when none
    // was; the destructor gives back just these.
    QString name;
    QString mediaName;
    std::unique_ptr<BusObject> app;
    std::unique_ptr<BusObject> media;
    QTimer announce;
    // Set when a tone is written or playing starts, and cleared by Flush, so several writes before
    // one Flush give a single Changed signal.
    bool toneWritten = false;
    // The time of the latest write, on the steady clock; HeardAtNs counts from it.
    Clock::time_point writtenAt;

    QString DeviceError() const { return ownInterface + QStringLiteral(".Error.Device"); }

    // Runs a press of the window that may call the device; its status
    // text, if any, becomes the error reply.
    Outcome Pressing(const std::function<void()>& press) {
        // The catch must be in place before the press and last until its text is read. Only texts
        // raised during the press are caught; one that comes later is displayed as usual.
        const StatusRoute::Catch caught(route);
        press();
        if (caught.Text())
            return Refuse(DeviceError(), *caught.Text());
        return Done();
    }

    Outcome PlayOrStop(bool play) {
        // The button toggles, so pressing it when the wanted state already holds would do the
        // opposite. This makes a repeated Start or Stop succeed without effect.
        if (form.Playing() == play)
            return Done();
        return Pressing([this] { form.PressStartButton(); });
    }

    void Raise() {
        // Clears just the minimised bit, so a maximised window comes back maximised.
        form.setWindowState(form.windowState() & ~Qt::WindowMinimized);
        form.show();
        form.raise();
        form.activateWindow();
    }

    // The timer fires from the event loop, after handleMessage has sent the reply. With the form
    // as its context, it is dropped if the form is destroyed first.
    Outcome Quit() {
        // After the reply has gone; a close's device status goes to the
        // terminal, as nobody is there to click its box.
        QTimer::singleShot(0, &form, [this] {
            // A fresh catch is needed here, since the close runs long after the bus call has
            // returned.
            const StatusRoute::Catch caught(route);
            form.close();
            if (caught.Text())
                std::fprintf(stderr, "pellitra: %s\n", qPrintable(*caught.Text()));
        });
        return Done();
    }

    // When the sound last written is due at the ear, as the engine's
    // figures tell: a PulseAudio rewrite lands just ahead of what its sink
    // has taken; PipeWire takes it at its first cycle after the write and
    // plays it after what it holds beyond that cycle.
    qint64 HeardAtNs() const {
        using std::chrono::microseconds;
        using std::chrono::nanoseconds;
        // The result is a steady clock time in nanoseconds, not a delay. If the statistics can't
        // be had, the time of the write itself stands in.
        const nanoseconds written = writtenAt.time_since_epoch();
        WaveOutStats stats;
        if (waveOutGetStats(ghwo, &stats) != MMSYSERR_NOERROR)
            return written.count();
        const nanoseconds sink = microseconds(stats.sinkUsec);
        // With 20 ms in the sink, the sound is due 25 ms after the write.
        if (std::string_view(stats.engine) == "pulseaudio")
            return (written + sink + kPulseRewriteAhead).count();
        const nanoseconds ahead = microseconds(stats.aheadUsec);
        const std::uint32_t frameBytes = stats.format.nBlockAlign;
        const std::uint32_t rate = stats.format.nSamplesPerSec;
        // Without a cycle time, or with a zero that would be divided by below, the sink and the
        // whole of what is queued ahead are added to the write.
        if (stats.cycleNs <= 0 || frameBytes == 0 || rate == 0)
            return (written + sink + ahead).count();
        // One cycle's length from its bytes: 4096 bytes of 4-byte frames are 1024 frames, or
        // 21,333,333 ns at 48,000 Hz. The product needs 64 bits, as 1024 * 1,000,000,000 is far
        // beyond 32.
        const nanoseconds quantum(std::int64_t{stats.tlengthBytes} / frameBytes * 1'000'000'000 /
                                  rate);
        // Moves the known cycle forward by whole quanta to the first one not before the write.
        // With a quantum of 10, a cycle at 100 and a write at 125, (25 + 9) / 10 gives 3 steps and
        // so 130; a write at 120 gives 2 steps and 120 itself.
        nanoseconds next(stats.cycleNs);
        if (quantum.count() > 0 && next < written)
            next += quantum * ((written - next + quantum - nanoseconds(1)) / quantum);
        // The quantum is taken off what lies ahead because the cycle just found accounts for it;
        // the limit at zero keeps a short queue from moving the time back.
        return (next + sink + std::max(ahead - quantum, nanoseconds(0))).count();
    }

    // Runs once the event that changed something is through. Changed goes out before
    // PropertiesChanged, with the frequencies as they are now and not as they were at each write.
    void Flush() {
        if (toneWritten && form.Playing())
            app->Emit(ownInterface, QStringLiteral("Changed"),
                      {form.PlayedFrequency(Channel::Left), form.PlayedFrequency(Channel::Right),
                       QVariant::fromValue(qint64(HeardAtNs()))});
        // Cleared even when nothing plays, so that a tone written in silence is not reported as
        // heard at a later start.
        toneWritten = false;
        app->Announce();
        media->Announce();
    }

    // Everything is checked before the first box is touched, so a refused call leaves both
    // channels as they were.
    Outcome SetTone(const QVariantList& args) {
        const QString which = args[0].toString();
        std::vector<Channel> xs;
        if (which == u"left" || which == u"both")
            xs.push_back(Channel::Left);
        if (which == u"right" || which == u"both")
            xs.push_back(Channel::Right);
        // An unknown channel name matches neither test above and leaves the list empty.
        if (xs.empty())
            return Refuse(
                kInvalidArgs,
                QStringLiteral("channel takes left, right or both, not \"%1\"").arg(which));
        // The text is read by the same ReadTone that words its refusals for the command line,
        // hence the prefix taken off.
        const Read<Tone> tone = ReadTone(QStringLiteral("tone"), args[1].toString());
        if (!tone)
            return Refuse(kInvalidArgs, Unprefixed(tone.refusal));
        for (const Channel x : xs)
            EnterTone(form, x, *tone.value);
        return Done();
    }

    // Reads the strings as a command line would be, so both accept the same step options. The
    // checks run from the text to the session, so faulty options are reported as such even while
    // steps are running.
    Outcome RunSteps(const QVariantList& args) {
        const QString takes =
            QStringLiteral("RunSteps takes the command line's step options, as "
                           "[\"--steps=audiometric\", \"--dwell=2s\", \"--capture=dwell\"]");
        QCommandLineParser parser;
        AddStepOptions(parser);
        // The parser takes the first string for the program's name, so one is put in front;
        // without it the caller's first option would be skipped. parse is used because process
        // would end the program on an error.
        if (!parser.parse(QStringList{QStringLiteral("RunSteps")} + args[0].toStringList()))
            return Refuse(
                kInvalidArgs,
                QStringLiteral("%1; %2").arg(
                    parser.errorText().chopped(parser.errorText().endsWith(u'.') ? 1 : 0), takes));
        // The step options take no loose words, so one left over is refused instead of ignored.
        if (!parser.positionalArguments().isEmpty())
            return Refuse(kInvalidArgs, QStringLiteral("\"%1\" is no option: %2")
                                            .arg(parser.positionalArguments().front(), takes));
        const Read<StepRun> run = ReadStepOptions(parser, fadeMs);
        if (!run)
            return Refuse(kInvalidArgs, run.refusal);
        // Options can be valid and still ask for no steps, as a dwell alone would; there would be
        // nothing to run.
        if (run.value->steps.empty())
            return Refuse(kInvalidArgs, QStringLiteral("no --steps or --sweep: %1").arg(takes));
        if (session.Running())
            return Refuse(ownInterface + QStringLiteral(".Error.Busy"),
                          QStringLiteral("steps are running, at step %1 of %2: CancelSteps "
                                         "ends them")
                              .arg(session.StepNumber())
                              .arg(session.StepCount()));
        // Starting may call the device, so its status text becomes this call's error. The reply
        // comes when the run has started, not when it ends; StepsEnded tells that.
        return Pressing([this, &run] { session.Run(*run.value); });
    }

    // Each row is one text with tabs between its cells and goes out as a list of strings. The
    // nested list can be sent only because the constructor registers its type.
    Outcome Table() const {
        QList<QStringList> rows;
        for (const QString& row : form.TableRows())
            rows << row.split(QLatin1Char('\t'));
        return Done({QVariant::fromValue(rows)});
    }

    // Reading gives the frequency being played, while writing enters text in the box as a user
    // would, so the box's own rules apply to it.
    Property Frequency(Channel x, const QString& name) {
        return {QStringLiteral("d"), [this, x] { return QVariant(form.PlayedFrequency(x)); },
                [this, x, name](const QVariant& value) {
                    const double hz = value.toDouble();
                    const std::optional<QString> text = TypedText(hz, kMinFrequency);
                    if (!text)
                        return Refuse(kInvalidArgs, QStringLiteral("%1 takes a frequency from 1 Hz "
                                                                   "to below 1e15 Hz, not %2")
                                                        .arg(name, ValueText(hz)));
                    form.Enter(x, Box::Frequency, *text);
                    return Done();
                }};
    }

    // A level is the volume's position, and is read as one. Writing turns it into decibels for the
    // box: 63 is entered as "35.9868109890716".
    Property Level(Channel x, const QString& name) {
        return {QStringLiteral("i"), [this, x] { return QVariant(form.Level(x)); },
                [this, x, name](const QVariant& value) {
                    const int level = value.toInt();
                    // Checked here because the box takes decibels: level 0 has no logarithm to
                    // show.
                    if (level < 1 || level > 126)
                        return Refuse(kInvalidArgs,
                                      QStringLiteral("%1 takes a level from 1 to 126, not %2")
                                          .arg(name)
                                          .arg(level));
                    // As its box would be given it: in decibels.
                    form.Enter(x, Box::Volume, VolumeText(level));
                    return Done();
                }};
    }

    // Unlike the frequency and the level, the phase is read back from the text in the box, through
    // the same number reading that knows the program's separator.
    Property Phase(Channel x, const QString& name) {
        return {QStringLiteral("d"),
                [this, x] {
                    double degrees = 0;
                    TryStrToFloat(form.Text(x, Box::Phase), degrees);
                    return QVariant(degrees);
                },
                [this, x, name](const QVariant& value) {
                    const double degrees = value.toDouble();
                    // The lower limit is zero, so -90 is refused and a caller has to send 270.
                    const std::optional<QString> text = TypedText(degrees, 0.0);
                    if (!text)
                        return Refuse(kInvalidArgs,
                                      QStringLiteral("%1 takes a phase in degrees of 0, or from "
                                                     "0.00001 to below 1e15, not %2")
                                          .arg(name, ValueText(degrees)));
                    form.Enter(x, Box::Phase, *text);
                    return Done();
                }};
    }

    // Goes through click, and only on a difference, so the box acts as if the user had pressed it
    // and emits its signals. Setting the present value does nothing.
    static Property Lock(QCheckBox* lock) {
        return {QStringLiteral("b"), [lock] { return QVariant(lock->isChecked()); },
                [lock](const QVariant& value) {
                    if (lock->isChecked() != value.toBool())
                        lock->click();
                    return Done();
                }};
    }

    // For values that stay the same while the program runs: the type is taken from the value, and
    // after the first Announce they are never told again.
    static Property Fixed(QVariant value) {
        return {QString::fromLatin1(QDBusMetaType::typeToSignature(value.metaType())),
                [value] { return value; },
                {}};
    }

    // The type can stay empty because a write is refused before types are compared.
    Property Reading(std::function<QVariant()> get) { return {QString(), std::move(get), {}}; }

    // The functions in these tables capture this State, so they may run only while it lives;
    // unregistering the objects in the destructor sees to that.
    Interface Program() {
        Interface i{ownInterface, {}, {}, {}};
        // Wraps a method that takes nothing: the empty signature has any argument refused before
        // run is called.
        const auto on = [](std::function<Outcome()> run) {
            return Method{QString(), [run](const QVariantList&) { return run(); }};
        };
        // Each method does what a control of the window does, so the bus and the user share one
        // path. Start and Stop ask for a state, where the button itself only toggles.
        i.methods = {
            {QStringLiteral("Start"), on([this] { return PlayOrStop(true); })},
            {QStringLiteral("Stop"), on([this] { return PlayOrStop(false); })},
            {QStringLiteral("SetTone"),
             {QStringLiteral("ss"), [this](const QVariantList& a) { return SetTone(a); }}},
            {QStringLiteral("RunSteps"),
             {QStringLiteral("as"), [this](const QVariantList& a) { return RunSteps(a); }}},
            {QStringLiteral("CancelSteps"), on([this] {
                 session.Cancel();
                 return Done();
             })},
            {QStringLiteral("Capture"), on([this] {
                 form.PressCaptureButton();
                 return Done({QVariant::fromValue(quint32(form.TableRows().size()))});
             })},
            {QStringLiteral("ClearTable"), on([this] {
                 form.PressClearButton();
                 return Done();
             })},
            {QStringLiteral("Table"), on([this] { return Table(); })},
            {QStringLiteral("Quit"), on([this] { return Quit(); })},
        };
        // The setters' names are repeated because a refusal quotes them. Frequencies, levels,
        // phases and locks can be written; the others are only read, and change through methods or
        // in the window.
        i.properties = {
            {QStringLiteral("Playing"), Reading([this] { return QVariant(form.Playing()); })},
            {QStringLiteral("LeftFrequency"),
             Frequency(Channel::Left, QStringLiteral("LeftFrequency"))},
            {QStringLiteral("RightFrequency"),
             Frequency(Channel::Right, QStringLiteral("RightFrequency"))},
            {QStringLiteral("LeftLevel"), Level(Channel::Left, QStringLiteral("LeftLevel"))},
            {QStringLiteral("RightLevel"), Level(Channel::Right, QStringLiteral("RightLevel"))},
            {QStringLiteral("LeftPhase"), Phase(Channel::Left, QStringLiteral("LeftPhase"))},
            {QStringLiteral("RightPhase"), Phase(Channel::Right, QStringLiteral("RightPhase"))},
            {QStringLiteral("FrequencyLock"), Lock(form.FrequencyLock())},
            {QStringLiteral("VolumeLock"), Lock(form.VolumeLock())},
            {QStringLiteral("Rows"),
             Reading([this] { return QVariant::fromValue(quint32(form.TableRows().size())); })},
            {QStringLiteral("Step"),
             Reading([this] { return QVariant::fromValue(quint32(session.StepNumber())); })},
        };
        return i;
    }

    // The standard interface for starting a desktop program over the bus. Only Activate does
    // anything here.
    Interface Application() {
        Interface i{QStringLiteral("org.freedesktop.Application"), {}, {}, {}};
        // Open and ActivateAction are answered with NotSupported and a reason, which tells a
        // caller more than an unknown method would.
        const auto notSupported = [](const QString& what) {
            return [what](const QVariantList&) {
                return Refuse(kNotSupported,
                              QStringLiteral("Pellitra opens no files and has no actions: %1 is "
                                             "not supported; Activate raises its window")
                                  .arg(what));
            };
        };
        // Activate ignores its map of platform data.
        i.methods = {
            {QStringLiteral("Activate"),
             {QStringLiteral("a{sv}"),
              [this](const QVariantList&) {
                  Raise();
                  return Done();
              }}},
            {QStringLiteral("Open"),
             {QStringLiteral("asa{sv}"), notSupported(QStringLiteral("Open"))}},
            {QStringLiteral("ActivateAction"),
             {QStringLiteral("sava{sv}"), notSupported(QStringLiteral("ActivateAction"))}},
        };
        return i;
    }

    // The track id has to be an object path, so a fixed one is made under the program's own. The
    // title uses the boxes' texts, so it shows the numbers as the window does, and it changes when
    // they do.
    QVariantMap Metadata() const {
        return {
            {QStringLiteral("mpris:trackid"),
             QVariant::fromValue(QDBusObjectPath(path + QStringLiteral("/Tone")))},
            {QStringLiteral("xesam:title"), QStringLiteral("%1 Hz / %2 Hz")
                                                .arg(form.Text(Channel::Left, Box::Frequency),
                                                     form.Text(Channel::Right, Box::Frequency))}};
    }

    // The part of the media interface that concerns the program as a whole; Raise and Quit share
    // their code with the other interfaces.
    Interface MediaRoot() {
        Interface i{QStringLiteral("org.mpris.MediaPlayer2"), {}, {}, {}};
        i.methods = {
            {QStringLiteral("Raise"),
             {QString(),
              [this](const QVariantList&) {
                  Raise();
                  return Done();
              }}},
            {QStringLiteral("Quit"), {QString(), [this](const QVariantList&) { return Quit(); }}},
        };
        i.properties = {
            {QStringLiteral("CanQuit"), Fixed(true)},
            {QStringLiteral("CanRaise"), Fixed(true)},
            {QStringLiteral("HasTrackList"), Fixed(false)},
            {QStringLiteral("Identity"), Fixed(QString::fromUtf8(kAppName))},
            {QStringLiteral("DesktopEntry"), Fixed(QString::fromUtf8(kAppId))},
            {QStringLiteral("SupportedUriSchemes"), Fixed(QStringList())},
            {QStringLiteral("SupportedMimeTypes"), Fixed(QStringList())},
        };
        return i;
    }

    Interface MediaPlayer() {
        Interface i{QStringLiteral("org.mpris.MediaPlayer2.Player"), {}, {}, {}};
        // The media controls can stop a tone, never start one.
        const auto stop = [this](const QVariantList&) { return PlayOrStop(false); };
        // Succeeds without doing anything, for controls that press a button regardless of what
        // CanPlay or CanSeek say.
        const auto nothing = [](const QVariantList&) { return Done(); };
        // PlayPause stops as well, and while nothing plays PlayOrStop(false) returns at once, so
        // pressing it twice does not bring the tone back.
        i.methods = {
            {QStringLiteral("Next"), {QString(), nothing}},
            {QStringLiteral("Previous"), {QString(), nothing}},
            {QStringLiteral("Pause"), {QString(), stop}},
            {QStringLiteral("PlayPause"), {QString(), stop}},
            {QStringLiteral("Stop"), {QString(), stop}},
            {QStringLiteral("Play"), {QString(), nothing}},
            {QStringLiteral("Seek"), {QStringLiteral("x"), nothing}},
            {QStringLiteral("SetPosition"), {QStringLiteral("ox"), nothing}},
            {QStringLiteral("OpenUri"),
             {QStringLiteral("s"),
              [](const QVariantList&) {
                  return Refuse(
                      kNotSupported,
                      QStringLiteral("Pellitra plays tones, not files: OpenUri is not supported"));
              }}},
        };
        // Read at the time of each Get or Announce, so the status, CanPause and CanStop turn
        // together and are announced in one signal.
        const auto playing = [this] { return form.Playing(); };
        i.properties = {
            {QStringLiteral("PlaybackStatus"), Reading([playing] {
                 return QVariant(playing() ? QStringLiteral("Playing") : QStringLiteral("Stopped"));
             })},
            {QStringLiteral("Rate"), Fixed(1.0)},
            {QStringLiteral("Metadata"), Reading([this] { return QVariant(Metadata()); })},
            {QStringLiteral("Volume"), Fixed(1.0)},
            {QStringLiteral("Position"), Fixed(QVariant::fromValue(qint64(0)))},
            {QStringLiteral("MinimumRate"), Fixed(1.0)},
            {QStringLiteral("MaximumRate"), Fixed(1.0)},
            {QStringLiteral("CanGoNext"), Fixed(false)},
            {QStringLiteral("CanGoPrevious"), Fixed(false)},
            {QStringLiteral("CanPlay"), Fixed(false)},
            {QStringLiteral("CanPause"), Reading([playing] { return QVariant(playing()); })},
            {QStringLiteral("CanStop"), Reading([playing] { return QVariant(playing()); })},
            {QStringLiteral("CanSeek"), Fixed(false)},
            {QStringLiteral("CanControl"), Fixed(true)},
        };
        return i;
    }
};

// Without a session bus the state stays null, nothing is connected, and both names read as empty;
// the window works on without it.
Bus::Bus(TMForm& form, Session& session, StatusRoute& route, unsigned fadeMs, QObject* parent)
    : QObject(parent) {
    QDBusConnection connection = QDBusConnection::sessionBus();
    if (!connection.isConnected())
        return;
    // The resources have to be there before the introspection texts are read, and the nested list
    // type before Table is first answered.
    InitBusResources();
    qDBusRegisterMetaType<QList<QStringList>>();
    state = std::make_unique<State>(form, session, route, fadeMs, connection);
    State& s = *state;

    s.app = std::make_unique<BusObject>(
        connection, s.path,
        InterfacesOf(QStringLiteral(":/dbus/org.freedesktop.Application.xml"), s.ownInterface) +
            InterfacesOf(QStringLiteral(":/dbus/org.example.Pellitra1.xml"), s.ownInterface));
    // Application stands before Program, and a call that names no interface is looked up in that
    // order.
    s.app->interfaces.push_back(s.Application());
    s.app->interfaces.push_back(s.Program());
    s.media = std::make_unique<BusObject>(
        connection, kMediaPath,
        InterfacesOf(QStringLiteral(":/dbus/org.mpris.MediaPlayer2.xml"), {}));
    s.media->interfaces.push_back(s.MediaRoot());
    s.media->interfaces.push_back(s.MediaPlayer());
    // Records the starting values while nobody can call yet, so the first signals tell real
    // changes and not the whole state.
    s.app->Announce();
    s.media->Announce();
    // The objects come before the names: a client that waits for the name to appear can call at
    // once and finds them there.
    connection.registerVirtualObject(s.path, s.app.get());
    connection.registerVirtualObject(kMediaPath, s.media.get());
    s.name = OwnEither(connection, QString::fromUtf8(kAppId), QStringLiteral(".Instance"));
    s.mediaName = OwnEither(connection, kMediaName, QStringLiteral(".instance"));

    // However a value changed, one PropertiesChanged for it once the event
    // that changed it is through.
    s.announce.setSingleShot(true);
    // A zero interval fires when the event loop next gets its turn, and starting a timer that
    // already waits doesn't add a second round. Changing both channels in one go is thus announced
    // once.
    s.announce.setInterval(0);
    connect(&s.announce, &QTimer::timeout, this, [&s] { s.Flush(); });
    const auto touch = [&s] { s.announce.start(); };
    // The time is taken here and not in Flush, which runs later and would put off the moment the
    // sound is said to be heard.
    const auto written = [&s, touch] {
        s.toneWritten = true;
        s.writtenAt = Clock::now();
        touch();
    };
    connect(&form, &TMForm::ToneWritten, this, written);
    // A start counts as a written tone, so Changed also tells when the first sound is due; a stop
    // only has the properties compared.
    connect(&form, &TMForm::PlayingChanged, this, [written, touch](bool playing) {
        if (playing)
            written();
        else
            touch();
    });
    connect(&form, &TMForm::TableCleared, this, touch);
    connect(form.FrequencyLock(), &QCheckBox::toggled, this, touch);
    connect(form.VolumeLock(), &QCheckBox::toggled, this, touch);
    // The row's own signal goes out at once, ahead of the PropertiesChanged that carries the new
    // value of Rows.
    connect(&form, &TMForm::Captured, this, [&s, touch](int row) {
        s.app->Emit(s.ownInterface, QStringLiteral("Captured"),
                    {QVariant::fromValue(quint32(row))});
        touch();
    });
    // Sent at once as well, so each step is told even if another follows before the timer fires.
    connect(&session, &Session::StepStarted, this, [&s, touch](std::size_t step) {
        s.app->Emit(s.ownInterface, QStringLiteral("StepStarted"),
                    {QVariant::fromValue(quint32(step)), s.form.PlayedFrequency(Channel::Left),
                     s.form.PlayedFrequency(Channel::Right)});
        touch();
    });
    connect(&session, &Session::Ended, this, [&s, touch](bool ranOut) {
        // A run for a duration alone has no steps to end.
        if (s.session.StepCount() > 0)
            s.app->Emit(s.ownInterface, QStringLiteral("StepsEnded"), {ranOut});
        touch();
    });
}

// The objects leave the bus while they still exist, since the connection would otherwise keep
// pointers to freed ones. The names follow, so that another instance can take them.
Bus::~Bus() {
    if (!state)
        return;
    state->connection.unregisterObject(state->path);
    state->connection.unregisterObject(kMediaPath);
    for (const QString& name : {state->name, state->mediaName})
        if (!name.isEmpty())
            state->connection.interface()->unregisterService(name);
}

// Empty when there is no bus or when no name could be had.
QString Bus::Name() const {
    return state ? state->name : QString();
}

QString Bus::MediaName() const {
    return state ? state->mediaName : QString();
}

} // namespace pellitra
