// SPDX-License-Identifier: GPL-3.0-or-later
// The MQTT face as data: command topics to projector codes, readings to
// state payloads, and the discovery document agreeing with both.

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QtTest>

#include "mqtt/discovery.h"
#include "mqtt/topics.h"

using namespace mv70::mqtt;
using mv70::bridge::Power;
using mv70::bridge::ProjectorState;
using mv70::bridge::Source;

namespace {

// A state with every reading given.
ProjectorState fullState() {
    ProjectorState state;
    state.lineUp = true;
    state.power = Power::On;
    state.input = Source::Video;
    state.pictureMute = true;
    state.soundMute = false;
    state.freeze = false;
    state.lampHours = 1234;
    state.temperatures = {25.0, 48.24, -3.0};
    state.lampMode = mv70::LampMode{mv70::LampMode::Use::Both, true, true};
    state.reversal = mv70::Reversal::None;
    state.pressureHpa = 1013;
    state.temperatureWarning = true;
    return state;
}

}  // namespace

class TestMqttTopics : public QObject {
    Q_OBJECT

private slots:
    void commands_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<QString>("code");  // empty: refused
        QTest::addColumn<QString>("reasonHas");
        QTest::newRow("power on") << "power" << QByteArray("ON") << "C00"
                                  << "";
        QTest::newRow("power off, typed by hand") << "power" << QByteArray(" off\n") << "C01"
                                                  << "";
        QTest::newRow("input pc2") << "input" << QByteArray("PC2") << "C06"
                                   << "";
        QTest::newRow("input video") << "input" << QByteArray("Video") << "C07"
                                     << "";
        QTest::newRow("picture mute") << "picture_mute" << QByteArray("ON") << "C0D"
                                      << "";
        QTest::newRow("sound mute off") << "sound_mute" << QByteArray("OFF") << "C0C"
                                        << "";
        QTest::newRow("freeze") << "freeze" << QByteArray("ON") << "C43"
                                << "";
        QTest::newRow("volume up") << "volume_up" << QByteArray("PRESS") << "C09"
                                   << "";
        QTest::newRow("volume down") << "volume_down" << QByteArray("PRESS") << "C0A"
                                     << "";
        QTest::newRow("unknown payload") << "power" << QByteArray("1") << ""
                                         << "expected ON or OFF";
        QTest::newRow("input by number") << "input" << QByteArray("PC3") << ""
                                         << "PC1 or PC2 or Video";
        QTest::newRow("empty") << "freeze" << QByteArray() << ""
                               << "not understood";
        QTest::newRow("not a command topic") << "lamp_hours" << QByteArray("0") << ""
                                             << "not a command topic";
        QTest::newRow("too long") << "power" << QByteArray(65, 'O') << ""
                                  << "65 bytes";
        QTest::newRow("control bytes shown safely") << "power" << QByteArray("O\x1b[2J\0N", 7) << ""
                                                    << "O\\x1b[2J\\x00N";
        QTest::newRow("a wildcard in the key") << "#" << QByteArray("ON") << ""
                                               << "not a command topic";
    }
    void commands() {
        QFETCH(QString, key);
        QFETCH(QByteArray, payload);
        QFETCH(QString, code);
        QFETCH(QString, reasonHas);
        const CommandRequest request = commandFor(key, payload);
        if (!code.isEmpty()) {
            if (const auto *refusal = std::get_if<Refusal>(&request))
                QFAIL(qPrintable(refusal->reason));
            QCOMPARE(std::get<QString>(request), code);
            return;
        }
        QVERIFY(std::holds_alternative<Refusal>(request));
        const QString reason = std::get<Refusal>(request).reason;
        QVERIFY2(reason.contains(reasonHas), qPrintable(reason));
        for (const QChar c : reason)
            QVERIFY2(c.unicode() >= 0x20 && c.unicode() < 0x7f, qPrintable(reason));
    }

    void topicsOfOneProjector() {
        const Topics topics(QStringLiteral("mv70"), QStringLiteral("Room 101/+#"));
        QCOMPARE(topics.base(), u"mv70/Room_101___");
        QCOMPARE(topics.command(QStringLiteral("power")), u"mv70/Room_101___/power/set");
        QCOMPARE(topics.commandKey(QStringLiteral("mv70/Room_101___/input/set")), u"input");
        QCOMPARE(topics.commandKey(QStringLiteral("mv70/Room_101___/set")), QString());
        QCOMPARE(topics.commandKey(QStringLiteral("mv70/Room_101___/a/b/set")), QString());
        QCOMPARE(topics.commandKey(QStringLiteral("mv70/other/power/set")), QString());
        QCOMPARE(topicName(QString()), u"projector");
        QCOMPARE(topicName(QString(200, u'a')).size(), 64);
    }

    void statePayloadsFollowTheReadings() {
        // Nothing known yet: nothing published, the line offline.
        ProjectorState unknown;
        QVERIFY(statePayloads(unknown).isEmpty());
        QCOMPARE(lineAvailability(unknown), kOffline);

        const QList<StatePayload> expected = {
            {"power", "ON"},
            {"power_state", "on"},
            {"input", "Video"},
            {"picture_mute", "ON"},
            {"sound_mute", "OFF"},
            {"freeze", "OFF"},
            {"status", "Temperature Warning"},
            {"lamp_hours", "1234"},
            {"temperature_1", "25.0"},
            {"temperature_2", "48.2"},
            {"temperature_3", "-3.0"},
            {"lamp_failure", "OFF"},
            {"temperature_warning", "ON"},
            {"lamp_mode", "No1,2 ON  : 2 Lamp mode"},
            {"reversal", "Normally"},
            {"pressure", "1013"},
        };
        QCOMPARE(statePayloads(fullState()), expected);
        QCOMPARE(lineAvailability(fullState()), kOnline);

        // Cooling down is off for the switch and its own word for the sensor;
        // warming up is on.
        ProjectorState cooling;
        cooling.power = Power::CoolingDown;
        const QList<StatePayload> coolingPayloads = statePayloads(cooling);
        QCOMPARE(coolingPayloads.value(0), (StatePayload{"power", "OFF"}));
        QCOMPARE(coolingPayloads.value(1), (StatePayload{"power_state", "cooling down"}));
        ProjectorState warming;
        warming.power = Power::WarmingUp;
        const QList<StatePayload> warmingPayloads = statePayloads(warming);
        QCOMPARE(warmingPayloads.value(0), (StatePayload{"power", "ON"}));
        QCOMPARE(warmingPayloads.value(1), (StatePayload{"power_state", "warming up"}));
        QCOMPARE(warmingPayloads.value(2), (StatePayload{"status", "Count down"}));
    }

    void discoveryAgreesWithTheTopics() {
        const Topics topics(QStringLiteral("mv70"), QStringLiteral("hall"));
        QCOMPARE(discoveryTopic(QStringLiteral("homeassistant"), topics), u"homeassistant/device/mv70_hall/config");
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(
            discoveryDocument(topics, {QStringLiteral("Hall"), QStringLiteral("1.40")}), &error);
        QCOMPARE(error.error, QJsonParseError::NoError);
        const QJsonObject root = document.object();

        const QJsonObject dev = root[u"dev"].toObject();
        QCOMPARE(dev[u"name"].toString(), u"Hall");
        QCOMPARE(dev[u"model"].toString(), u"MV70");
        QCOMPARE(dev[u"sw_version"].toString(), u"1.40");
        QVERIFY(!dev[u"manufacturer"].toString().isEmpty());
        QCOMPARE(dev[u"identifiers"].toArray().first().toString(), u"mv70_hall");
        QCOMPARE(root[u"o"].toObject()[u"name"].toString(), u"mv70-bridge");
        QCOMPARE(root[u"availability_mode"].toString(), u"all");
        QStringList availability;
        for (const QJsonValue &entry : root[u"availability"].toArray())
            availability << entry[u"topic"].toString();
        QCOMPARE(availability, (QStringList{topics.bridgeAvailability(), topics.lineAvailability()}));

        // Every state topic is one the bridge publishes, every command topic
        // one it accepts; each entity has its platform and a unique id.
        QSet<QString> stateTopics, commandTopics, ids;
        for (const StatePayload &reading : statePayloads(fullState()))
            stateTopics << topics.state(reading.key);
        for (const QString &key : commandKeys())
            commandTopics << topics.command(key);
        const QJsonObject components = root[u"cmps"].toObject();
        QSet<QString> platforms, seenCommands;
        for (const QJsonValue &value : components) {
            const QJsonObject component = value.toObject();
            const QString platform = component[u"p"].toString();
            platforms << platform;
            QVERIFY(!component[u"name"].toString().isEmpty());
            const QString id = component[u"unique_id"].toString();
            QVERIFY2(id.startsWith(u"mv70_hall_") && !ids.contains(id), qPrintable(id));
            ids << id;
            if (component.contains(u"state_topic"))
                QVERIFY2(stateTopics.contains(component[u"state_topic"].toString()), qPrintable(id));
            if (component.contains(u"command_topic")) {
                QVERIFY2(commandTopics.contains(component[u"command_topic"].toString()), qPrintable(id));
                seenCommands << component[u"command_topic"].toString();
                QCOMPARE(component[u"retain"].toBool(true), false);
            }
            if (platform == u"select")
                QCOMPARE(component[u"options"].toArray().toVariantList(), QVariantList({"PC1", "PC2", "Video"}));
            if (platform == u"binary_sensor")
                QCOMPARE(component[u"device_class"].toString(), u"problem");
        }
        QCOMPARE(seenCommands, commandTopics);
        QCOMPARE(platforms, (QSet<QString>{"switch", "select", "button", "sensor", "binary_sensor"}));
        QCOMPARE(components[u"power_state"][u"options"].toArray().toVariantList(),
                 QVariantList({"off", "warming up", "on", "cooling down"}));
        QCOMPARE(components[u"lamp_hours"][u"device_class"].toString(), u"duration");
        QCOMPARE(components[u"lamp_hours"][u"unit_of_measurement"].toString(), u"h");
        QCOMPARE(components[u"temperature_2"][u"unit_of_measurement"].toString(), u"°C");
    }

    void brokerAddresses_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("host");  // empty: refused
        QTest::addColumn<int>("port");
        QTest::addColumn<bool>("tls");
        QTest::newRow("plain") << "mqtt://127.0.0.1:1884"
                               << "127.0.0.1" << 1884 << false;
        QTest::newRow("default port") << "mqtt://broker.lan"
                                      << "broker.lan" << 1883 << false;
        QTest::newRow("tls default port") << "mqtts://broker.lan"
                                          << "broker.lan" << 8883 << true;
        QTest::newRow("ipv6") << "mqtts://[::1]:8884/"
                              << "::1" << 8884 << true;
        QTest::newRow("other scheme") << "http://broker:1883"
                                      << "" << 0 << false;
        QTest::newRow("no scheme") << "broker:1883"
                                   << "" << 0 << false;
        QTest::newRow("credentials in the url") << "mqtt://user:secret@broker"
                                                << "" << 0 << false;
        QTest::newRow("a path") << "mqtt://broker/x"
                                << "" << 0 << false;
        QTest::newRow("port out of range") << "mqtt://broker:70000"
                                           << "" << 0 << false;
    }
    void brokerAddresses() {
        QFETCH(QString, url);
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(bool, tls);
        const auto parsed = parseBrokerUrl(url);
        if (host.isEmpty()) {
            QVERIFY(std::holds_alternative<QString>(parsed));
            QVERIFY(!std::get<QString>(parsed).contains(u"secret"));
            return;
        }
        if (const auto *error = std::get_if<QString>(&parsed))
            QFAIL(qPrintable(*error));
        const BrokerAddress address = std::get<BrokerAddress>(parsed);
        QCOMPARE(address.host, host);
        QCOMPARE(address.port, port);
        QCOMPARE(address.tls, tls);
    }
};

QTEST_GUILESS_MAIN(TestMqttTopics)
#include "test_mqtt_topics.moc"
