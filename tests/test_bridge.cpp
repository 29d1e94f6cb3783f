// SPDX-License-Identifier: GPL-3.0-or-later
// mv70-bridge's projector against the simulated projector, through a wire
// tap that sees every byte: readings into the state, commands and what
// follows them, callers at once on one line, a projector that stops
// answering; and the command line and configuration file.

#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/stat.h>

#include <algorithm>

#include "bridge/options.h"
#include "logic/trace.h"
#include "projector/projector.h"
#include "projector/readings.h"
#include "service_process.h"
#include "sim_process.h"
#include "wire_tap.h"

using namespace mv70;
using namespace mv70::bridge;

namespace {

// One projector on the simulator, behind a tap.
struct Rig {
    explicit Rig(const QStringList &simOptions, int statusPollMs = 1000, int slowPollMs = 4000)
        : sim(simOptions), tap(sim.path()) {
        ProjectorConfig config;
        config.name = QStringLiteral("hall");
        config.device = tap.path();
        config.statusPollMs = statusPollMs;
        config.slowPollMs = slowPollMs;
        projector = std::make_unique<Projector>(config);
        QObject::connect(projector.get(), &Projector::stateChanged,
                         [this](const ProjectorState &, const ProjectorState &now) {
                             if (powers.isEmpty() || powers.constLast() != now.power)
                                 powers.append(now.power);
                         });
    }
    // Performs `code` and waits for its outcome.
    std::optional<Outcome> perform(const QString &code) {
        std::optional<Outcome> outcome;
        projector->perform(code, [&](Outcome o) { outcome = o; });
        if (!QTest::qWaitFor([&] { return outcome.has_value(); }, 10000))
            return std::nullopt;
        return outcome;
    }
    const ProjectorState &state() const { return projector->state(); }

    SimProcess sim;
    WireTap tap;
    std::unique_ptr<Projector> projector;
    QList<Power> powers;  // every power state the cache went through, in order
};

// A PJLink controller on loopback: sends a request after each reply (the
// greeting first) as `next` says, and keeps every reply.
struct Controller {
    Controller(quint16 port, std::function<QByteArray(Controller &)> next) : next_(std::move(next)) {
        QObject::connect(&socket, &QTcpSocket::readyRead, [this] {
            buffer += socket.readAll();
            for (qsizetype end; (end = buffer.indexOf('\r')) >= 0; buffer.remove(0, end + 1)) {
                replies.append(buffer.first(end));
                if (const QByteArray request = next_(*this); !request.isEmpty())
                    socket.write(request + '\r');
            }
        });
        socket.connectToHost(QHostAddress::LocalHost, port);
    }
    QTcpSocket socket;
    QByteArray buffer;
    QList<QByteArray> replies;

private:
    std::function<QByteArray(Controller &)> next_;
};

// Qt SerialPort's lock file of a device, in the first folder it may write to.
bool lockFileExists(const QString &device) {
    const QString name = device.mid(5).replace(u'/', u'_');  // without /dev/
    for (const char *folder : {"/var/lock", "/run/lock", "/tmp", "/var/tmp"})
        if (QFileInfo::exists(QString::fromLatin1(folder) + QStringLiteral("/LCK..") + name))
            return true;
    return false;
}

QByteArray contentOf(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &content, int mode = 0600) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
    file.close();
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode_t(mode)), 0);
}

}  // namespace

class TestBridge : public QObject {
    Q_OBJECT

private slots:
    void readingsBecomeTheState_data();
    void readingsBecomeTheState();
    void readingsCommandsAndRefusalsOnTheSimulator();
    void callersAtOnceNeverShareAReplyWindow();
    void ownersTakeTurnsWithinBounds();
    void aProjectorThatStopsAnsweringIsLostAndFoundAgain();
    void threeKindsOfControllerThroughPjlink();
    void aSlowProjectorIsNeverMisread();
    void aLostLineFailsItsCommandsAndComesBack();
    void commandLineAndConfigurationFile_data();
    void commandLineAndConfigurationFile();
    void hangUpReopensTheLogAndNoSignalLeavesALock_data();
    void hangUpReopensTheLogAndNoSignalLeavesALock();
};

// The decoder's reading of a reply, as the poller gets it, into the state.
void TestBridge::readingsBecomeTheState_data() {
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QString>("expected");  // the fields that must hold, as the lambda below prints them

    QTest::newRow("status on") << "CR0"
                               << "00\r"
                               << "power=3 lamp=0 temp=0 fail=0";
    QTest::newRow("count-down") << "CR0"
                                << "40\r"
                                << "power=2 lamp=0 temp=0 fail=0";
    QTest::newRow("lamps failed while cooling") << "CR0"
                                                << "21\r"
                                                << "power=4 lamp=1 temp=0 fail=0";
    QTest::newRow("warning and cooling") << "CR0"
                                         << "28\r"
                                         << "power=4 lamp=0 temp=1 fail=0";
    QTest::newRow("power failure") << "CR0"
                                   << "10\r"
                                   << "power=1 lamp=0 temp=0 fail=1";
    QTest::newRow("unknown status code leaves it") << "CR0"
                                                   << "99\r"
                                                   << "power=0 lamp=0 temp=0 fail=0";
    QTest::newRow("video") << "CR1"
                           << "3\r"
                           << "input=3";
    QTest::newRow("both mutes") << "CRA"
                                << "03\r"
                                << "picture=1 sound=1 nosignal=0";
    QTest::newRow("standby says nothing of mutes") << "CRA"
                                                   << "FF\r"
                                                   << "picture=- sound=- nosignal=0";
    QTest::newRow("no signal") << "CRA"
                               << "80\r"
                               << "picture=- sound=- nosignal=1";
    QTest::newRow("lamp hours") << "CR3"
                                << "1234\r"
                                << "hours=1234";
    QTest::newRow("lamp hours not digits") << "CR3"
                                           << "ERR\r"
                                           << "hours=-";
    QTest::newRow("temperatures") << "CR6"
                                  << " 35.5, -1.2, 99.9\r"
                                  << "t=35.5,-1.2,99.9";
    QTest::newRow("temperatures cut short") << "CR6"
                                            << " 35.5, 4\r"
                                            << "t=35.5,-,-";
    QTest::newRow("pressure") << "CR PRESSURE"
                              << "853\r"
                              << "hpa=1013";
    QTest::newRow("pressure out of range") << "CR PRESSURE"
                                           << "7000\r"
                                           << "hpa=-";
}

void TestBridge::readingsBecomeTheState() {
    QFETCH(QString, query);
    QFETCH(QString, reply);
    QFETCH(QString, expected);
    qint16 pressure = 0;
    const Reading reading = decodeReply(query + u'\r', QString(), reply, renderTrace(reply), pressure);
    ProjectorState state;
    if (reading.outcome != Reading::Outcome::NoMatch)
        applyReading(reading, state);
    const auto opt = [](const auto &value) { return value ? QString::number(*value) : QStringLiteral("-"); };
    QString actual;
    if (query == u"CR0")
        actual = QStringLiteral("power=%1 lamp=%2 temp=%3 fail=%4")
                     .arg(int(state.power))
                     .arg(state.lampFailure)
                     .arg(state.temperatureWarning)
                     .arg(state.powerFailure);
    else if (query == u"CR1")
        actual = QStringLiteral("input=%1").arg(int(state.input));
    else if (query == u"CRA")
        actual = QStringLiteral("picture=%1 sound=%2 nosignal=%3")
                     .arg(opt(state.pictureMute), opt(state.soundMute))
                     .arg(state.noSignal);
    else if (query == u"CR3")
        actual = QStringLiteral("hours=%1").arg(opt(state.lampHours));
    else if (query == u"CR6")
        actual = QStringLiteral("t=%1,%2,%3")
                     .arg(opt(state.temperatures[0]), opt(state.temperatures[1]), opt(state.temperatures[2]));
    else
        actual = QStringLiteral("hpa=%1").arg(opt(state.pressureHpa));
    QCOMPARE(actual, expected);
}

// One run through the simulator: every reading arrives; a command the
// projector cannot do now is refused without reaching the line; power on
// shows the count-down and then on; a command is followed by a poll of what
// it changes; the freeze is kept as commanded.
void TestBridge::readingsCommandsAndRefusalsOnTheSimulator() {
    Rig rig({QStringLiteral("--countdown"), QStringLiteral("1500"), QStringLiteral("--delay"), QStringLiteral("30")});
    QVERIFY(!rig.tap.path().isEmpty());
    rig.projector->start();
    QTRY_VERIFY_WITH_TIMEOUT(rig.state().pressureHpa.has_value(), 20000);
    const ProjectorState &s = rig.state();
    QVERIFY(s.lineUp);
    QCOMPARE(s.power, Power::Standby);
    QCOMPARE(statusLine(s.operatingStatus()), QStringLiteral(" Stand by"));
    QCOMPARE(s.input, Source::Computer1);
    QCOMPARE(s.lampHours, 1234);
    QCOMPARE(s.temperatures[2], 25.0);
    QCOMPARE(s.lampMode, (LampMode{LampMode::Use::Both, false, false}));  // " All OFF : 2 Lamp mode"
    QCOMPARE(s.reversal, Reversal::None);                                 // " Normally"
    QCOMPARE(s.pressureHpa, 1013);
    QVERIFY(rig.projector->statusReadAt().isValid());

    QCOMPARE(rig.perform(QStringLiteral("C06")), Outcome::Unavailable);  // input in standby
    QCOMPARE(rig.perform(QStringLiteral("C0B")), Outcome::Unavailable);  // mute in standby
    QCOMPARE(rig.tap.count("C06") + rig.tap.count("C0B"), 0);

    const int statusBefore = rig.tap.count("CR0");
    // The caller hears of a command once its reading is in: what it reads next is new.
    QCOMPARE(rig.perform(QStringLiteral("C00")), Outcome::Done);
    QCOMPARE(rig.state().power, Power::WarmingUp);
    QCOMPARE(rig.tap.count("CR0"), statusBefore + 1);
    QTRY_COMPARE_WITH_TIMEOUT(rig.state().power, Power::On, 10000);
    QCOMPARE(rig.powers.mid(rig.powers.size() - 3), (QList<Power>{Power::Standby, Power::WarmingUp, Power::On}));

    QCOMPARE(rig.perform(QStringLiteral("C06")), Outcome::Done);
    QCOMPARE(rig.state().input, Source::Computer2);
    QCOMPARE(rig.perform(QStringLiteral("C0B")), Outcome::Done);
    QCOMPARE(rig.state().soundMute, std::optional<bool>(true));
    QCOMPARE(rig.state().pictureMute, std::optional<bool>(false));
    QCOMPARE(rig.perform(QStringLiteral("C43")), Outcome::Done);
    QCOMPARE(rig.state().freeze, std::optional<bool>(true));
    QCOMPARE(rig.tap.overlaps(), 0);
}

// Three callers at once on a slow projector: one that sends a command now
// and then, one that keeps toggling a mute, one that reads the state all the
// time. The line carries one command per reply window, every caller hears
// once per command, and the status is read once per period whatever they do.
void TestBridge::callersAtOnceNeverShareAReplyWindow() {
    constexpr int kStatusPollMs = 1500;
    Rig rig({QStringLiteral("--countdown"), QStringLiteral("100"), QStringLiteral("--delay"), QStringLiteral("120")},
            kStatusPollMs, 3000);
    QVERIFY(!rig.tap.path().isEmpty());
    rig.projector->start();
    QTRY_COMPARE_WITH_TIMEOUT(rig.state().power, Power::Standby, 10000);
    QCOMPARE(rig.perform(QStringLiteral("C00")), Outcome::Done);
    QTRY_COMPARE_WITH_TIMEOUT(rig.state().power, Power::On, 10000);

    const int statusBefore = rig.tap.count("CR0");
    const qint64 since = rig.tap.commands().constLast().ms;
    int asked = 0, answered = 0, reads = 0;
    const auto ask = [&](const QString &code) {
        ++asked;
        rig.projector->perform(code, [&](Outcome outcome) {
            ++answered;
            QCOMPARE(outcome, Outcome::Done);
        });
    };
    QTimer now_and_then, toggler, reader;
    QObject::connect(&now_and_then, &QTimer::timeout, [&] { ask(QStringLiteral("C1E")); });
    // The toggler keeps a dozen waiting at most: the queue grows, within
    // what one caller may have waiting.
    QObject::connect(&toggler, &QTimer::timeout, [&, on = false]() mutable {
        if (asked - answered < 12)
            ask((on = !on) ? QStringLiteral("C0D") : QStringLiteral("C0E"));
    });
    QObject::connect(&reader, &QTimer::timeout, [&] { reads += rig.state().power == Power::On; });
    now_and_then.start(700);
    toggler.start(90);  // faster than the projector answers: the queue grows
    reader.start(5);
    // Until each caller has had its turns, and the poller its under their load.
    QTRY_VERIFY_WITH_TIMEOUT(asked > 20 && reads > 100 && rig.tap.count("CR0") - statusBefore >= 2, 30000);
    now_and_then.stop();
    toggler.stop();
    reader.stop();
    QTRY_COMPARE_WITH_TIMEOUT(answered, asked, 30000);

    QVERIFY(asked > 20);
    QVERIFY(reads > 100);
    QCOMPARE(rig.tap.overlaps(), 0);
    const qint64 span = rig.tap.commands().constLast().ms - since;
    const int statusQueries = rig.tap.count("CR0") - statusBefore;
    QVERIFY2(statusQueries <= span / kStatusPollMs + 1,
             qPrintable(QStringLiteral("%1 status queries in %2 ms").arg(statusQueries).arg(span)));
    QVERIFY(statusQueries >= 2);  // the poller is not starved by the callers
}

// One caller floods the queue: it may have 16 waiting, the rest is refused
// at once; another caller's command goes to the line after one of the
// flood's at most; what the flooder leaves when it goes never reaches the
// line and is not called back.
void TestBridge::ownersTakeTurnsWithinBounds() {
    Rig rig({QStringLiteral("--countdown"), QStringLiteral("100"), QStringLiteral("--delay"), QStringLiteral("50")});
    rig.projector->start();
    QTRY_COMPARE_WITH_TIMEOUT(rig.state().power, Power::Standby, 10000);
    QCOMPARE(rig.perform(QStringLiteral("C00")), Outcome::Done);
    QTRY_COMPARE_WITH_TIMEOUT(rig.state().power, Power::On, 10000);
    const int flooder = 0, other = 0;
    QList<Outcome> flood;
    for (int i = 0; i < 20; ++i)
        rig.projector->perform(
            QStringLiteral("C09"), [&](Outcome o) { flood.append(o); }, &flooder);
    QCOMPARE(rig.projector->waitingCount(), 16);
    QVERIFY(flood.size() >= 3 && flood.count(Outcome::Busy) == flood.size());
    const qsizetype busy = flood.size();
    std::optional<Outcome> outcome;
    rig.projector->perform(
        QStringLiteral("C0A"), [&](Outcome o) { outcome = o; }, &other);
    QTRY_COMPARE_WITH_TIMEOUT(outcome, std::optional<Outcome>(Outcome::Done), 10000);
    QByteArrayList steps;
    for (const WireTap::Command &command : rig.tap.commands())
        if (command.text.startsWith("C0"))
            steps << command.text;
    QVERIFY2(steps.indexOf("C0A") <= 3, steps.join(' ').constData());  // C00 first

    rig.projector->dropPending(&flooder);
    const int sent = rig.tap.count("C09"), statusQueries = rig.tap.count("CR0");
    QTRY_VERIFY_WITH_TIMEOUT(rig.tap.count("CR0") > statusQueries + 1, 10000);
    QCOMPARE(rig.tap.count("C09"), sent);
    QCOMPARE(flood.size(), busy + sent);  // called back: refused, or sent
}

// A projector that stops answering (cable out at the projector's end): the
// line counts as down after its queries go unanswered, a query is told so,
// and the first answer brings it back.
void TestBridge::aProjectorThatStopsAnsweringIsLostAndFoundAgain() {
    Rig rig({}, 300, 100000);
    QVERIFY(!rig.tap.path().isEmpty());
    QSignalSpy reports(rig.projector.get(), &Projector::lineReport);
    rig.projector->start();
    QTRY_VERIFY_WITH_TIMEOUT(rig.state().lineUp, 10000);
    rig.tap.setSilent(true);
    QTRY_VERIFY_WITH_TIMEOUT(!rig.state().lineUp, 10000);
    QVERIFY(!reports.isEmpty());
    QCOMPARE(rig.perform(QStringLiteral("CR1")), Outcome::LineLost);
    QCOMPARE(rig.perform(QStringLiteral("C1E")), Outcome::LineLost);  // a command unanswered is not done
    rig.tap.setSilent(false);
    QTRY_VERIFY_WITH_TIMEOUT(rig.state().lineUp, 10000);
    QCOMPARE(rig.perform(QStringLiteral("CR1")), Outcome::Done);
}

// The program with its PJLink face, a slow projector, and three controllers
// as rooms run them: one that connects anew for every poll (Companion), one
// that polls everything every 3 s on one connection (Home Assistant), one
// that holds its connection and asks all the time (OpenLP). Everyone is
// answered, the line carries one command per reply window, and the
// projector hears one status query per period whatever they ask.
void TestBridge::threeKindsOfControllerThroughPjlink() {
    constexpr int kStatusPollMs = 2000;
    SimProcess sim({QStringLiteral("--delay"), QStringLiteral("150")});
    WireTap tap(sim.path());
    QVERIFY(!tap.path().isEmpty());
    ServiceProcess bridge(QStringLiteral(MV70_BRIDGE_PROGRAM), ServiceProcess::Port::Given, [&](quint16 port) {
        return QStringList{QStringLiteral("--port"),        tap.path(),
                           QStringLiteral("--pjlink"),      QStringLiteral("127.0.0.1:%1").arg(port),
                           QStringLiteral("--status-poll"), QString::number(kStatusPollMs),
                           QStringLiteral("--slow-poll"),   QStringLiteral("4000")};
    });
    QVERIFY(bridge.start());
    const quint16 port = bridge.port();
    QTRY_VERIFY_WITH_TIMEOUT(bridge.log().contains("PJLink on"), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(tap.count("CR PRESSURE") > 0, 10000);  // the first round of readings is in

    const qsizetype start = tap.commands().size();
    std::vector<std::unique_ptr<Controller>> companions;
    QTimer companionPoll;
    QObject::connect(&companionPoll, &QTimer::timeout, [&] {
        companions.push_back(std::make_unique<Controller>(
            port, [](Controller &c) { return c.replies.size() == 1 ? QByteArray("%1POWR ?") : QByteArray(); }));
    });
    const QList<QByteArray> everything = {"%1POWR ?", "%1INPT ?", "%1AVMT ?", "%1LAMP ?", "%1ERST ?", "%2CLSS ?", ""};
    int rounds = 0;
    Controller assistant(port, [&](Controller &c) {
        const QByteArray request = everything[(c.replies.size() - 1) % everything.size()];
        if (request.isEmpty())
            QTimer::singleShot(3000, &c.socket, [&c, &rounds] {
                ++rounds;
                c.socket.write("%1POWR ?\r");
            });
        return request;
    });
    Controller openlp(port, [](Controller &) { return QByteArray("%1POWR ?"); });
    companionPoll.start(1000);
    // Until each kind of controller has had its turns.
    QTRY_VERIFY_WITH_TIMEOUT(companions.size() >= 8 && rounds >= 2 && openlp.replies.size() > 100, 60000);
    companionPoll.stop();
    QTRY_VERIFY_WITH_TIMEOUT(
        std::all_of(companions.begin(), companions.end(), [](const auto &c) { return c->replies.size() == 2; }), 10000);

    QVERIFY(companions.size() >= 8);
    for (const auto &c : companions)
        QCOMPARE(c->replies, (QList<QByteArray>{"PJLINK 0", "%1POWR=0"}));
    QVERIFY(rounds >= 2);
    QVERIFY(assistant.replies.contains("%1INPT=11"));
    QVERIFY(assistant.replies.contains("%1LAMP=1234 0"));
    QVERIFY(assistant.replies.contains("%2CLSS=2"));
    QVERIFY(openlp.replies.size() > 100);
    QVERIFY(openlp.replies.count("%1POWR=0") == openlp.replies.size() - 1);

    QCOMPARE(tap.overlaps(), 0);
    const QList<WireTap::Command> during = tap.commands().mid(start);
    QVERIFY(!during.isEmpty());
    const qint64 span = during.constLast().ms - during.constFirst().ms;
    const auto statusQueries =
        std::count_if(during.begin(), during.end(), [](const auto &c) { return c.text == "CR0"; });
    QVERIFY2(statusQueries <= span / kStatusPollMs + 1,
             qPrintable(QStringLiteral("%1 status queries in %2 ms").arg(statusQueries).arg(span)));
    QCOMPARE(bridge.terminate(), 0);
}

// A slow projector behind the bridge program, read all along by a PJLink
// client: replies 600 ms then 1.5 s late (in and after a 1 s window), a bridge
// ended while a reply is on its way and the next started over it (1.5 s is in
// its window), a 30 s stall answered in one burst. No reading is ever wrong,
// nor a reply ever due when a command leaves but to the stalled projector;
// ERST tells it gone.
void TestBridge::aSlowProjectorIsNeverMisread() {
    SimProcess sim({QStringLiteral("--countdown"), QStringLiteral("1000")});
    WireTap tap(sim.path());
    tap.setReplyDelay(600);
    const char *window = "1000";
    ServiceProcess bridge(QStringLiteral(MV70_BRIDGE_PROGRAM), ServiceProcess::Port::Given, [&](quint16 port) {
        return QStringList{"--port",        tap.path(), "--pjlink",       QStringLiteral("127.0.0.1:%1").arg(port),
                           "--status-poll", "1000",     "--slow-poll",    "14000",
                           "--serial",      "SN-1",     "--reply-window", window};
    });
    std::unique_ptr<Controller> client;
    // What each reading may be now, besides ERR3 and ERR4 (not known).
    QHash<QByteArray, QByteArrayList> right{{"POWR", {"0"}}, {"INPT", {"11"}}, {"AVMT", {"30"}}};
    right["LAMP"] = {"1234 0", "1234 1"}, right["ERST"] = {"000000", "000002"};
    QHash<QByteArray, QByteArray> last;
    QByteArrayList wrong;
    int checked = 0;
    const auto start = [&](const char *windowMs) {
        last.clear(), window = windowMs;
        return bridge.start()
            && (client = std::make_unique<Controller>(bridge.port(), [&](Controller &c) {
                    const QByteArray reply = c.replies.constLast(), key = reply.mid(2, 4), value = reply.mid(7);
                    if (reply.startsWith("%1") && (++checked, last[key] = value, value != "ERR3" && value != "ERR4")
                        && !right[key].contains(value))
                        wrong += reply;
                    const QByteArray request = "%1" + right.keys().at(c.replies.size() % 5) + " ?\r";
                    QTimer::singleShot(20, &c.socket, [&c, request] { c.socket.write(request); });  // 50 a second
                    return QByteArray();
                }));
    };
    // A set; the reading it changes may be old or new while it runs, then only new.
    const auto set = [&](const QByteArray &request, const QByteArray &key, const QByteArrayList &now) {
        right[key] += now;
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, bridge.port());
        socket.write(request + '\r');
        QByteArray got;
        (void)QTest::qWaitFor([&] { return (got += socket.readAll()).count('\r') >= 2; }, 20000);
        right[key] = now;
        return got.split('\r').value(1);
    };
    const auto ask = [&](const QByteArray &request) { return set(request, "POWR", right["POWR"]); };
    const auto reads = [&](const char *key, const QByteArray &value, int ms = 20000) {
        return QTest::qWaitFor([&] { return last.value(key) == value; }, ms);
    };

    QVERIFY(start("1000"));
    QTRY_VERIFY_WITH_TIMEOUT(tap.count("CR PRESSURE") > 0 && last.value("POWR") == "0", 20000);  // all read once
    QCOMPARE(set("%1POWR 1", "POWR", {"3", "1"}), "%1POWR=OK");
    QVERIFY(reads("POWR", "1"));
    QVERIFY(reads("AVMT", "30", 3000));  // at once, not at its turn among the slow readings
    QCOMPARE(set("%1INPT 12", "INPT", {"12"}), "%1INPT=OK");
    QCOMPARE(ask("%2SNUM ?") + ask("%2RFIL ?") + ask("%2RLMP ?"), "%2SNUM=SN-1%2RFIL=%2RLMP=");
    tap.setReplyDelay(1500);  // after the window: dropped in the guard, never read as the next query's
    const qsizetype sent = tap.commands().size();
    QTRY_VERIFY_WITH_TIMEOUT(tap.commands().size() >= sent + 3, 20000);
    tap.setReplyDelay(600);
    QTRY_VERIFY_WITH_TIMEOUT(tap.commands().size() >= sent + 6 && last.value("POWR") == "1", 20000);

    client->socket.write("%1AVMT 30\r");  // changes nothing; its reply comes after the bridge has ended
    QTRY_COMPARE_WITH_TIMEOUT(tap.count("C0E"), 1, 10000);
    QCOMPARE(bridge.terminate(), 0);
    const qsizetype logged = bridge.log().size();
    QVERIFY(start("2000") && reads("ERST", "000000"));
    QVERIFY2(bridge.log().mid(logged).contains("dropped 1 bytes"), bridge.log().constData());
    tap.setReplyDelay(1500);
    QCOMPARE(set("%1INPT 11", "INPT", {"11"}), "%1INPT=OK");

    QCOMPARE(tap.overlaps(), 0);
    int inStall = -1;
    tap.hold(true);
    QTimer::singleShot(30000, [&] { inStall = tap.overlaps(), tap.hold(false); });
    QVERIFY(reads("ERST", "000002") && QTest::qWaitFor([&] { return inStall >= 0; }, 30000));
    QVERIFY(reads("ERST", "000000"));
    QCOMPARE(set("%1AVMT 21", "AVMT", {"21"}), "%1AVMT=OK");
    QCOMPARE(tap.overlaps(), inStall);
    QVERIFY2(wrong.isEmpty(), wrong.join(' ').constData());
    qInfo("%d readings checked, %d commands sent to the stalled projector", checked, inStall);
    QCOMPARE(bridge.terminate(), 0);
}

// The line itself goes (the simulator ends and its device with it) and
// comes back under the same name: commands fail at once meanwhile, and the
// readings start again by themselves.
void TestBridge::aLostLineFailsItsCommandsAndComesBack() {
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("projector"));
    auto sim = std::make_unique<SimProcess>(QStringList{QStringLiteral("--link"), link});
    ProjectorConfig config;
    config.name = QStringLiteral("hall");
    config.device = link;
    config.statusPollMs = 300;
    Projector projector(config);
    QSignalSpy reports(&projector, &Projector::lineReport);
    projector.start();
    QTRY_COMPARE_WITH_TIMEOUT(projector.state().power, Power::Standby, 10000);
    QVERIFY(projector.state().lineUp);

    sim.reset();
    QTRY_VERIFY_WITH_TIMEOUT(!projector.state().lineUp, 10000);
    std::optional<Outcome> outcome;
    projector.perform(QStringLiteral("C00"), [&](Outcome o) { outcome = o; });
    QTRY_COMPARE_WITH_TIMEOUT(outcome, std::optional<Outcome>(Outcome::LineLost), 5000);

    sim = std::make_unique<SimProcess>(
        QStringList{QStringLiteral("--link"), link, QStringLiteral("--countdown"), QStringLiteral("100")});
    QTRY_VERIFY_WITH_TIMEOUT(projector.state().lineUp, 20000);
    outcome.reset();
    projector.perform(QStringLiteral("C00"), [&](Outcome o) { outcome = o; });
    QTRY_COMPARE_WITH_TIMEOUT(outcome, std::optional<Outcome>(Outcome::Done), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(projector.state().power, Power::On, 10000);
    QVERIFY(reports.size() >= 2);  // lost, and back
}

// What is accepted, what is refused and why. "$DIR" stands for a folder
// with a config file "bridge.conf" (written from the row), an owner-only
// password file "secret", one others may read "open" and an empty "empty".
void TestBridge::commandLineAndConfigurationFile_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("config");
    QTest::addColumn<QString>("expected");  // "run:" and a summary, "help", "version", or "error:" and a part of it

    const auto row = [](const char *name, QStringList arguments, QString expected, QString config = {}) {
        QTest::newRow(name) << arguments << config << expected;
    };
    row("defaults", {"--port", "/dev/ttyUSB0"}, "run:mv70 /dev/ttyUSB0 127.0.0.1:4352 pw=0 mqtt=-");
    row("value after =", {"--port=tcp://[::1]:4000", "--name=hall"},
        "run:hall tcp://[::1]:4000 127.0.0.1:4352 pw=0 mqtt=-");
    row("loopback v6", {"--port", "x", "--pjlink", "[::1]:14352"}, "run:mv70 x ::1:14352 pw=0 mqtt=-");
    row("any address with a password",
        {"--port", "x", "--pjlink", "0.0.0.0:4352", "--pjlink-password-file", "$DIR/secret"},
        "run:mv70 x 0.0.0.0:4352 pw=1 mqtt=-");
    row("mqtt alone",
        {"--port", "x", "--mqtt", "mqtt://127.0.0.1:1883", "--mqtt-user", "u", "--mqtt-password-file", "$DIR/secret"},
        "run:mv70 x - pw=0 mqtt=mqtt://127.0.0.1:1883 u pw=1");
    row("both faces", {"--port", "x", "--pjlink", "127.0.0.1:4352", "--mqtt", "mqtts://broker.example:8883"},
        "run:mv70 x 127.0.0.1:4352 pw=0 mqtt=mqtts://broker.example:8883  pw=0");
    row("help", {"--port", "x", "--help"}, "help");
    row("version", {"--version"}, "version");
    row("nothing", {}, "error:no projector");
    row("no port", {"--name", "x"}, "error:no port");
    row("any address without a password", {"--port", "x", "--pjlink", "0.0.0.0:4352"},
        "error:refusing to listen on 0.0.0.0");
    row("lan address without a password", {"--port", "x", "--pjlink", "192.0.2.1:4352"}, "error:refusing to listen");
    row("password on the command line", {"--port", "x", "--pjlink-password", "x"},
        "error:never given on the command line");
    row("password file others may read", {"--port", "x", "--pjlink-password-file", "$DIR/open"},
        "error:may be read by others (mode 0640)");
    row("empty password file", {"--port", "x", "--pjlink-password-file", "$DIR/empty"}, "error:holds no password");
    row("missing password file", {"--port", "x", "--pjlink-password-file", "$DIR/none"}, "error:No such file");
    row("bad address", {"--port", "x", "--pjlink", "localhost"}, "error:ADDRESS:PORT");
    row("v6 without brackets", {"--port", "x", "--pjlink", "::1:4352"}, "error:ADDRESS:PORT");
    row("port zero", {"--port", "x", "--pjlink", "127.0.0.1:0"}, "error:ADDRESS:PORT");
    row("bad mqtt url", {"--port", "x", "--mqtt", "http://127.0.0.1:1883"}, "error:mqtt://HOST:PORT");
    row("mqtt without port", {"--port", "x", "--mqtt", "mqtt://127.0.0.1"}, "error:mqtt://HOST:PORT");
    row("credentials in the mqtt url", {"--port", "x", "--mqtt", "mqtt://u:s3cret@127.0.0.1:1883"},
        "error:--mqtt-password-file");
    row("ca for plain mqtt", {"--port", "x", "--mqtt", "mqtt://127.0.0.1:1883", "--mqtt-ca", "$DIR/secret"},
        "error:mqtts:// only");
    row("mqtt key without mqtt", {"--port", "x", "--mqtt-user", "u"}, "error:--mqtt-user without --mqtt");
    row("name a topic cannot carry", {"--port", "x", "--name", "a/b"}, "error:the name \"a/b\"");
    row("unknown option", {"--port", "x", "--frobnicate", "1"}, "error:unknown option --frobnicate");
    row("twice", {"--port", "x", "--port", "y"}, "error:--port given twice");
    row("value missing", {"--port"}, "error:--port wants a value");
    row("poll too fast", {"--port", "x", "--status-poll", "5"}, "error:status-poll must be");
    row("config with other options", {"--config", "$DIR/bridge.conf", "--port", "x"}, "error:cannot go with it",
        "[a]\nport=x\n");
    row("config", {"--config", "$DIR/bridge.conf"},
        "run:hall /dev/ttyUSB0 0.0.0.0:14352 pw=1 mqtt=- | stage tcp://127.0.0.1:4000 127.0.0.1:4352 pw=0 mqtt=- settings=9600,N,8,1",
        "[hall]\nport=/dev/ttyUSB0\npjlink=0.0.0.0:14352\npjlink-password-file=secret\n"
        "[stage]\nport=tcp://127.0.0.1:4000\nsettings=9600,N,8,1\n");
    row("config refuses as the command line does", {"--config", "$DIR/bridge.conf"},
        "error:[hall]: refusing to listen on 0.0.0.0", "[hall]\nport=x\npjlink=0.0.0.0:4352\n");
    row("config unknown key", {"--config", "$DIR/bridge.conf"}, "error:unknown key \"prot\"", "[hall]\nprot=x\n");
    row("config same port twice", {"--config", "$DIR/bridge.conf"}, "error:both listen on port 4352",
        "[a]\nport=x\n[b]\nport=y\n");
    row("config same device twice", {"--config", "$DIR/bridge.conf"}, "error:have the same port x",
        "[a]\nport=x\npjlink=127.0.0.1:1\n[b]\nport=x\npjlink=127.0.0.1:2\n");
    row("config empty", {"--config", "$DIR/bridge.conf"}, "error:has no [projector] section", "# nothing\n");
    row("config missing", {"--config", "$DIR/none.conf"}, "error:cannot read the configuration file");

    // Bad configurations and files, each refused with what is wrong; and
    // the keys that must pass.
    const QStringList conf = {"--config", "$DIR/bridge.conf"};
    row("section twice", conf, "error:[a] stands twice, at lines 1 and 6",
        "[a]\nport=x\n[b]\nport=y\npjlink=127.0.0.1:2\n[a]\nname=z\n");
    row("key twice", conf, "error:[a]: \"port\" stands twice, at lines 2 and 4", "[a]\nport=x\nname=n\nport=y\n");
    row("one topic for two names", conf, "error:\"Hall A\" and \"Hall_A\" give one MQTT topic, mv70/Hall_A",
        "[Hall A]\nport=x\nmqtt=mqtt://127.0.0.1:1883\n[Hall_A]\nport=y\nmqtt=mqtt://127.0.0.1:1883\n");
    row("one device under two names", conf, "error:\"a\" and \"b\" have the same device: /dev/null and $DIR/link",
        "[a]\nport=/dev/null\npjlink=127.0.0.1:1\n[b]\nport=$DIR/link\npjlink=127.0.0.1:2\n");
    row("quote left open", conf, "error:[hall], line 2: the value of name holds a control character",
        "[hall]\nname=\"Hall A\nport=x\n");
    row("control character on the command line", {"--port", "a\rb"},
        "error:the value of port holds a control character: \"a\\x0db\"");
    row("settings", {"--port", "x", "--settings", "abc"}, "error:Invalid line settings \"abc\"");
    row("password file a FIFO", {"--port", "x", "--pjlink-password-file", "$DIR/fifo"},
        "error:fifo is not a regular file");
    row("password over 32 bytes", {"--port", "x", "--pjlink-password-file", "$DIR/long"},
        "error:long is 33 bytes long; PJLink allows at most 32");
    row("password with a NUL", {"--port", "x", "--pjlink-password-file", "$DIR/nul"},
        "error:nul holds a control character");
    row("password of 32 bytes", {"--port", "x", "--pjlink-password-file", "$DIR/max"},
        "run:mv70 x 127.0.0.1:4352 pw=0 mqtt=-");
    row("serial too long", {"--port", "x", "--serial", QString(33, u'S')}, "error:serial must be at most 32");
    row("serial not ASCII", {"--port", "x", "--serial", "Nº1"}, "error:serial must be at most 32");
    row("reply window too short", {"--port", "x", "--reply-window", "99"}, "error:reply-window must be");
    row("discovery prefix with a wildcard", conf, "error:discovery-prefix must be",
        "[a]\nport=x\nmqtt=mqtt://127.0.0.1:1883\ndiscovery-prefix=ha/#\n");
    row("discovery prefix empty", conf, "error:discovery-prefix must be",
        "[a]\nport=x\nmqtt=mqtt://127.0.0.1:1883\ndiscovery-prefix=\n");
    row("discovery prefix without mqtt", {"--port", "x", "--discovery-prefix", "ha"},
        "error:--discovery-prefix without --mqtt");
    row("serial, reply window and discovery prefix", conf,
        "run:a x 127.0.0.1:4352 pw=0 mqtt=mqtt://127.0.0.1:1883  pw=0 serial=SN 0042-A reply=1500 discovery=ha/mv70",
        "[a]\nport=x\npjlink=127.0.0.1:4352\nmqtt=mqtt://127.0.0.1:1883\nserial=SN 0042-A\nreply-window=1500\n"
        "discovery-prefix=ha/mv70\n");
}

void TestBridge::commandLineAndConfigurationFile() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, config);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    writeFile(dir.filePath(QStringLiteral("secret")), "s3cret\n");
    writeFile(dir.filePath(QStringLiteral("open")), "s3cret\n", 0640);
    writeFile(dir.filePath(QStringLiteral("empty")), "\n");
    writeFile(dir.filePath(QStringLiteral("long")), QByteArray(33, 'p') + '\n');
    writeFile(dir.filePath(QStringLiteral("max")), QByteArray(32, 'p') + '\n');
    writeFile(dir.filePath(QStringLiteral("nul")), QByteArray("s3c\0ret\n", 8));
    QCOMPARE(::mkfifo(QFile::encodeName(dir.filePath(QStringLiteral("fifo"))).constData(), 0600), 0);
    QVERIFY(QFile::link(QStringLiteral("/dev/null"), dir.filePath(QStringLiteral("link"))));
    config.replace(QStringLiteral("$DIR"), dir.path());
    expected.replace(QStringLiteral("$DIR"), dir.path());
    if (!config.isEmpty())
        writeFile(dir.filePath(QStringLiteral("bridge.conf")), config.toUtf8(), 0644);
    arguments.replaceInStrings(QStringLiteral("$DIR"), dir.path());

    const CommandLine parsed = parseCommandLine(arguments);
    QString actual;
    switch (parsed.kind) {
    case CommandLine::Kind::Help:
        actual = QStringLiteral("help");
        break;
    case CommandLine::Kind::Version:
        actual = QStringLiteral("version");
        break;
    case CommandLine::Kind::UsageError:
        actual = QStringLiteral("error:") + parsed.message;
        break;
    case CommandLine::Kind::Run: {
        QStringList sections;
        for (const BridgeSection &s : parsed.sections) {
            QString text = QStringLiteral("%1 %2 ").arg(s.projector.name, s.projector.device);
            text += s.pjlink ? QStringLiteral("%1:%2 pw=%3")
                                   .arg(s.pjlink->address.toString())
                                   .arg(s.pjlink->port)
                                   .arg(s.pjlink->password == "s3cret")
                             : QStringLiteral("- pw=0");
            text += s.mqtt ? QStringLiteral(" mqtt=%1 %2 pw=%3")
                                 .arg(s.mqtt->url, s.mqtt->user)
                                 .arg(s.mqtt->password == "s3cret")
                           : QStringLiteral(" mqtt=-");
            if (s.projector.settings != ProjectorConfig().settings)
                text += QStringLiteral(" settings=") + s.projector.settings;
            if (s.pjlink && !s.pjlink->serialNumber.isEmpty())
                text += QStringLiteral(" serial=") + QString::fromLatin1(s.pjlink->serialNumber);
            if (s.projector.replyWindowMs != ProjectorConfig().replyWindowMs)
                text += QStringLiteral(" reply=%1").arg(s.projector.replyWindowMs);
            if (s.mqtt && s.mqtt->discoveryPrefix != MqttConfig().discoveryPrefix)
                text += QStringLiteral(" discovery=") + s.mqtt->discoveryPrefix;
            sections.append(text);
        }
        actual = QStringLiteral("run:") + sections.join(QStringLiteral(" | "));
        break;
    }
    }
    if (expected.startsWith(u"error:")) {
        QVERIFY2(actual.startsWith(u"error:") && actual.contains(expected.sliced(6)), qPrintable(actual));
        QVERIFY2(!actual.contains(u"s3cret") && !actual.contains(u"ppp"), qPrintable(actual));  // nor a password
        // What came from the row is shown, never acted on by a terminal.
        QVERIFY2(std::none_of(actual.begin(), actual.end(), [](QChar c) { return c.unicode() < 0x20; }),
                 qPrintable(actual));
    } else
        QCOMPARE(actual, expected);
}

void TestBridge::hangUpReopensTheLogAndNoSignalLeavesALock_data() {
    QTest::addColumn<int>("signo");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("SIGTERM") << int(SIGTERM) << 0;
    QTest::newRow("SIGQUIT") << int(SIGQUIT) << 128 + 3;
}

// A log rotated away (renamed, then SIGHUP as logrotate's postrotate sends
// it): the bridge goes on, its next lines in a new file of the old name and
// none in the old one. A signal that ends it closes its line first: no
// lock file is left behind.
void TestBridge::hangUpReopensTheLogAndNoSignalLeavesALock() {
    QFETCH(int, signo);
    QFETCH(int, exitCode);
    SimProcess sim;
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("hall.log"));
    QProcess bridge;
    // MQTT alone, to a broker that is not there: no port to listen on.
    bridge.start(QStringLiteral(MV70_BRIDGE_PROGRAM),
                 {QStringLiteral("--port"), sim.path(), QStringLiteral("--mqtt"), QStringLiteral("mqtt://127.0.0.1:1"),
                  QStringLiteral("--status-poll"), QStringLiteral("200"), QStringLiteral("--log"), log});
    QTRY_VERIFY_WITH_TIMEOUT(contentOf(log).count("\tRX\t") >= 2, 10000);
    QVERIFY(lockFileExists(sim.path()));

    QVERIFY(QFile::rename(log, log + QStringLiteral(".1")));
    QCOMPARE(::kill(pid_t(bridge.processId()), SIGHUP), 0);
    QTRY_VERIFY_WITH_TIMEOUT(contentOf(log).contains("\tRX\t"), 10000);
    const QByteArray rotated = contentOf(log + QStringLiteral(".1"));
    const qsizetype lines = contentOf(log).count('\n');
    QTRY_VERIFY_WITH_TIMEOUT(contentOf(log).count('\n') >= lines + 4, 10000);
    QCOMPARE(contentOf(log + QStringLiteral(".1")), rotated);
    QCOMPARE(bridge.state(), QProcess::Running);

    QCOMPARE(::kill(pid_t(bridge.processId()), signo), 0);
    QVERIFY(bridge.waitForFinished(10000));
    QCOMPARE(bridge.exitStatus(), QProcess::NormalExit);
    QCOMPARE(bridge.exitCode(), exitCode);
    QVERIFY(!lockFileExists(sim.path()));
    QVERIFY(bridge.readAllStandardError().contains("SIGHUP: the exchange logs are opened again"));
}

QTEST_GUILESS_MAIN(TestBridge)
#include "test_bridge.moc"
