// SPDX-License-Identifier: GPL-3.0-or-later
// mv70-bridge's projector against the simulated projector, through a wire
// tap that sees every byte: readings into the state, commands and what
// follows them, callers at once on one line, a projector that stops
// answering; and the command line and configuration file.

#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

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
    void aProjectorThatStopsAnsweringIsLostAndFoundAgain();
    void threeKindsOfControllerThroughPjlink();
    void aLostLineFailsItsCommandsAndComesBack();
    void commandLineAndConfigurationFile_data();
    void commandLineAndConfigurationFile();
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
    const Reading reading = decodeReply(query + u'\r', QString(), renderTrace(reply), pressure);
    ProjectorState state;
    if (reading.outcome != Reading::Outcome::NoMatch)
        applyReading(query, reading, state);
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
    QCOMPARE(s.status, QStringLiteral("Stand by"));
    QCOMPARE(s.input, Source::Computer1);
    QCOMPARE(s.lampHours, 1234);
    QCOMPARE(s.temperatures[2], 25.0);
    QCOMPARE(s.lampMode, QStringLiteral("All OFF : 2 Lamp mode"));
    QCOMPARE(s.reversal, QStringLiteral("Normally"));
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
    QObject::connect(&toggler, &QTimer::timeout,
                     [&, on = false]() mutable { ask((on = !on) ? QStringLiteral("C0D") : QStringLiteral("C0E")); });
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
}

void TestBridge::commandLineAndConfigurationFile() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, config);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    writeFile(dir.filePath(QStringLiteral("secret")), "s3cret\n");
    writeFile(dir.filePath(QStringLiteral("open")), "s3cret\n", 0640);
    writeFile(dir.filePath(QStringLiteral("empty")), "\n");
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
            sections.append(text);
        }
        actual = QStringLiteral("run:") + sections.join(QStringLiteral(" | "));
        break;
    }
    }
    if (expected.startsWith(u"error:")) {
        QVERIFY2(actual.startsWith(u"error:") && actual.contains(expected.sliced(6)), qPrintable(actual));
        QVERIFY2(!actual.contains(u"s3cret"), qPrintable(actual));  // a refusal never shows a password
    } else
        QCOMPARE(actual, expected);
}

QTEST_GUILESS_MAIN(TestBridge)
#include "test_bridge.moc"
