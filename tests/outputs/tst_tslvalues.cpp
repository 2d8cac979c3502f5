// TSL outputs as plain values: what the outputs file's tsl entries mean,
// every mistake refused where it is, and the packets each version makes,
// read back by the tests' own decoder written from the published layouts.

#include "outputsconfig.h"
#include "tsldecoder.h"
#include "tslpacket.h"

#include <QTest>

namespace {

// Wraps one or more entries, given as JSON text, in a whole outputs file named "b", so each test
// writes only its tsl entries; the text is pasted in unchanged, so several entries must be joined
// with commas by the caller.
QByteArray file(const char *outputs)
{
    return QByteArray(R"({"name": "b", "outputs": [)") + outputs + "]}";
}

// Turns a decoded packet into one line of text so that packets() can compare a whole packet with a
// single expected string; a decoder error replaces every field, so a packet that does not decode
// never matches a good row.
QString describe(TslConfig::Version version, const TslDecoded &d)
{
    if (!d.error.isEmpty())
        return QStringLiteral("error: ") + d.error;
    // Brackets keep trailing spaces visible: a 3.1 label padded to 16 characters reads "[ON AIR
    // ]", while a 5.0 label reads "[MIC 1]" with no padding.
    const QString label = QLatin1Char('[') + d.label + QLatin1Char(']');
    QString tally;
    // Tally bits are written in position order, one character each; for example, lamps {true,
    // false, false, false} give "1000".
    for (const bool lit : d.tally)
        tally += lit ? QLatin1Char('1') : QLatin1Char('0');
    // Each version shows only its own fields: 3.1 shows address, tally bits, brightness and label;
    // 4.0 adds the lh, text and rh lamp values and the right display byte; 5.0 shows screen,
    // index, lamps, brightness and the text encoding.
    switch (version) {
    case TslConfig::Version::V31:
        return QStringLiteral("addr %1 tally %2 bri %3 %4").arg(d.index).arg(tally).arg(d.brightness).arg(label);
    case TslConfig::Version::V40:
        // The right display byte is printed as two hex digits with a leading zero, so 1 reads "01"
        // and 0 reads "00", as the 4.0 rows expect.
        return QStringLiteral("addr %1 tally %2 bri %3 lh %4 text %5 rh %6 right %7 %8")
            .arg(d.index).arg(tally).arg(d.brightness).arg(d.lh).arg(d.text).arg(d.rh)
            .arg(d.rightDisplay, 2, 16, QLatin1Char('0')).arg(label);
    case TslConfig::Version::V50:
        return QStringLiteral("screen %1 index %2 lh %3 text %4 rh %5 bri %6 %7 %8")
            .arg(d.screen).arg(d.index).arg(d.lh).arg(d.text).arg(d.rh).arg(d.brightness)
            .arg(d.utf16 ? QStringLiteral("utf16") : QStringLiteral("ascii"), label);
    }
    // Reached only if a version outside the three cases of the switch is passed.
    return QString();
}

} // namespace

class TestTslValues final : public QObject
{
    Q_OBJECT

private slots:
    void theIssuesExampleReads();
    void mistakes_data();
    void mistakes();
    void packets_data();
    void packets();
    void passesOnlyTheEventsItsLampsFollow();
};

// Parses two entries like the ones a user would write and checks every field, including the
// defaults. The udp 5.0 entry has dle_stx off. The right lamp, which has no colour given, is red.
// The 3.1 entry, which has no brightness, gets 3.
void TestTslValues::theIssuesExampleReads()
{
    QString error;
    const auto config = OutputsConfigReader::parse(file(R"(
        {"type": "tsl", "version": "5.0", "transport": "udp", "host": "192.0.2.30", "port": 8900, "screen": 2,
         "displays": [{"index": 3, "text": "MIC 1", "text_unknown": "MIC 1 ?", "brightness": 2,
                       "tally": {"rh": "onair1", "text": "onair2", "lh": "crm_mute"}, "colors": {"lh": "amber"}}]},
        {"type": "tsl", "version": "3.1", "transport": "tcp", "host": "192.0.2.31", "port": 5727,
         "displays": [{"index": 5, "text": "ON AIR", "tally": {"1": "onair1", "2": "channel_any"}}]})"), &error);
    QVERIFY2(config, qPrintable(error));
    const OutputConfig &v50 = config->outputs.at(0);
    QCOMPARE(v50.type, OutputConfig::Type::Tsl);
    // The label joins the version, transport, host and port, so two outputs that differ only in
    // port still have different labels.
    QCOMPARE(v50.label(), QStringLiteral("tsl 5.0 udp 192.0.2.30:8900"));
    QCOMPARE(v50.tsl.version, TslConfig::Version::V50);
    QVERIFY(!v50.tsl.tcp);
    QVERIFY(!v50.tsl.dleStx);
    QCOMPARE(v50.tsl.screen, 2);
    const TslDisplay &mic = v50.tsl.displays.at(0);
    QCOMPARE(mic.index, 3);
    QCOMPARE(mic.textUnknown, QStringLiteral("MIC 1 ?"));
    QCOMPARE(mic.brightness, 2);
    QCOMPARE(mic.lamps.at(TslDisplay::Left).event, QStringLiteral("crm_mute"));
    QCOMPARE(mic.lamps.at(TslDisplay::Left).color, TslLamp::Color::Amber);
    QCOMPARE(mic.lamps.at(TslDisplay::Text).event, QStringLiteral("onair2"));
    QCOMPARE(mic.lamps.at(TslDisplay::Right).event, QStringLiteral("onair1"));
    QCOMPARE(mic.lamps.at(TslDisplay::Right).color, TslLamp::Color::Red);

    const OutputConfig &v31 = config->outputs.at(1);
    QCOMPARE(v31.label(), QStringLiteral("tsl 3.1 tcp 192.0.2.31:5727"));
    QVERIFY(v31.tsl.tcp);
    // 3.1 tally keys "1" to "4" map to lamp positions 0 to 3, so key "2" is at(1), and at(2), lamp
    // 3, is driven by nothing.
    QCOMPARE(v31.tsl.displays.at(0).lamps.at(0).event, QStringLiteral("onair1"));
    QCOMPARE(v31.tsl.displays.at(0).lamps.at(1).event, QStringLiteral("channel_any"));
    QVERIFY(!v31.tsl.displays.at(0).lamps.at(2).used());
    QCOMPARE(v31.tsl.displays.at(0).brightness, 3);
}

// Each row gives a faulty file and a piece of the message that must appear. mistakes() checks only
// that the piece is contained, so some rows give just the start of a message, like text_unknown,
// or just its end, like the control character row.
void TestTslValues::mistakes_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("message");

    // Builds one tsl entry with host "h" and port 1. rest is inserted right after the port, so it
    // must begin with a comma. display is inserted into the list unchanged, and an empty display
    // gives an empty list.
    const auto tsl = [](const char *version, const char *rest, const char *display) {
        return file((QByteArray(R"({"type": "tsl", "version": ")") + version + R"(", "host": "h", "port": 1)" + rest
                     + R"(, "displays": [)" + display + "]}").constData());
    };
    // good uses the 3.1 lamp key "1" and good5 uses the 5.0 key "rh"; each row uses the one that
    // is valid for its version, so only the key under test is wrong.
    const char *good = R"({"index": 1, "text": "A", "tally": {"1": "onair1"}})";
    const char *good5 = R"({"index": 1, "text": "A", "tally": {"rh": "onair1"}})";

    QTest::newRow("version missing") << file(R"({"type": "tsl", "host": "h", "port": 1, "displays": []})")
                                     << QStringLiteral("outputs[0].version: missing");
    QTest::newRow("version 2.0") << tsl("2.0", "", good) << QStringLiteral("outputs[0].version: \"2.0\" is not one of 3.1, 4.0, 5.0");
    QTest::newRow("transport serial") << tsl("3.1", R"(, "transport": "serial")", good)
                                      << QStringLiteral("outputs[0].transport: \"serial\" is not one of udp, tcp");
    QTest::newRow("rules on tsl") << tsl("3.1", R"(, "rules": [{"event": "onair1"}])", good)
                                  << QStringLiteral("outputs[0].rules: unknown key");
    QTest::newRow("screen on 3.1") << tsl("3.1", R"(, "screen": 1)", good)
                                   << QStringLiteral("outputs[0].screen: only with \"version\": \"5.0\"");
    // Over TCP, dle_stx may not be switched off; the packets rows show TCP packets wrapped even
    // without the key.
    QTest::newRow("dle_stx off over tcp") << tsl("5.0", R"(, "transport": "tcp", "dle_stx": false)", good5)
                                          << QStringLiteral("outputs[0].dle_stx: always on over TCP");
    // Screen and 5.0 index stop at 65534, and a 3.1 address stops at 126; the value one past each
    // limit is refused.
    QTest::newRow("screen 65535") << tsl("5.0", R"(, "screen": 65535)", good5)
                                  << QStringLiteral("outputs[0].screen: 65535 is not a whole number from 0 to 65534");
    QTest::newRow("no displays") << tsl("5.0", "", "") << QStringLiteral("outputs[0].displays: the list is empty");
    QTest::newRow("address 127 on 3.1") << tsl("3.1", "", R"({"index": 127, "text": "A"})")
                                        << QStringLiteral("outputs[0].displays[0].index: 127 is not a display address from 0 to 126");
    QTest::newRow("index 65535 on 5.0") << tsl("5.0", "", R"({"index": 65535, "text": "A"})")
                                        << QStringLiteral("outputs[0].displays[0].index: 65535 is not a display index from 0 to 65534");
    // A repeated index is blamed on the later display, displays[1], not on the first one that used
    // it.
    QTest::newRow("one index twice") << tsl("5.0", "", R"({"index": 4, "text": "A"}, {"index": 4, "text": "B"})")
                                     << QStringLiteral("outputs[0].displays[1].index: 4 is already the index of another display");
    QTest::newRow("text missing") << tsl("3.1", "", R"({"index": 1})") << QStringLiteral("outputs[0].displays[0].text: missing");
    QTest::newRow("17 characters on 3.1") << tsl("3.1", "", R"({"index": 1, "text": "ABCDEFGHIJKLMNOPQ"})")
                                          << QStringLiteral("outputs[0].displays[0].text: \"ABCDEFGHIJKLMNOPQ\" is longer than 16 characters");
    QTest::newRow("umlaut on 4.0") << tsl("4.0", "", R"({"index": 1, "text": "Tür"})")
                                   << QStringLiteral("outputs[0].displays[0].text: \"Tür\" holds a character other than printable ASCII");
    QTest::newRow("text_unknown too long") << tsl("3.1", "", R"({"index": 1, "text": "A", "text_unknown": "ABCDEFGHIJKLMNOPQ"})")
                                           << QStringLiteral("outputs[0].displays[0].text_unknown: ");
    QTest::newRow("control character on 5.0") << tsl("5.0", "", R"({"index": 1, "text": "A\u0007"})")
                                              << QStringLiteral("holds a control character");
    QTest::newRow("lamp lh on 3.1") << tsl("3.1", "", R"({"index": 1, "text": "A", "tally": {"lh": "onair1"}})")
                                    << QStringLiteral("outputs[0].displays[0].tally.lh: unknown key");
    QTest::newRow("lamp 1 on 5.0") << tsl("5.0", "", R"({"index": 1, "text": "A", "tally": {"1": "onair1"}})")
                                   << QStringLiteral("outputs[0].displays[0].tally.1: unknown key");
    // The message goes on to list the known events; the row checks it only as far as "onair1, ",
    // so adding events does not break it.
    QTest::newRow("unknown event") << tsl("3.1", "", R"({"index": 1, "text": "A", "tally": {"1": "onair3"}})")
                                   << QStringLiteral("outputs[0].displays[0].tally.1: \"onair3\" is not an on/off event (known: onair1, ");
    // channel_start is a known event but not an on/off one, so a lamp cannot follow it; the
    // message differs from the unknown-event row only by the missing list.
    QTest::newRow("event without on/off") << tsl("3.1", "", R"({"index": 1, "text": "A", "tally": {"1": "channel_start"}})")
                                          << QStringLiteral("outputs[0].displays[0].tally.1: \"channel_start\" is not an on/off event");
    QTest::newRow("colours on 3.1") << tsl("3.1", "", R"({"index": 1, "text": "A", "tally": {"1": "onair1"}, "colors": {"1": "red"}})")
                                    << QStringLiteral("outputs[0].displays[0].colors: 3.1 lamps have no colour");
    QTest::newRow("colour blue") << tsl("5.0", "", R"({"index": 1, "text": "A", "tally": {"rh": "onair1"}, "colors": {"rh": "blue"}})")
                                 << QStringLiteral("outputs[0].displays[0].colors.rh: \"blue\" is not one of red, green, amber");
    QTest::newRow("colour of a lamp nothing drives") << tsl("4.0", "", R"({"index": 1, "text": "A", "tally": {"rh": "onair1"}, "colors": {"lh": "green"}})")
                                                     << QStringLiteral("outputs[0].displays[0].colors.lh: no event drives this lamp");
    QTest::newRow("brightness 4") << tsl("5.0", "", R"({"index": 1, "text": "A", "brightness": 4})")
                                  << QStringLiteral("outputs[0].displays[0].brightness: 4 is not a whole number from 0 to 3");
    QTest::newRow("unknown display key") << tsl("5.0", "", R"({"index": 1, "text": "A", "color": "red"})")
                                         << QStringLiteral("outputs[0].displays[0].color: unknown key");
}

// Each row must fail to parse, and the error text must contain the row's message; the failure
// output shows both strings to make a mismatch easy to read.
void TestTslValues::mistakes()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, message);
    QString error;
    const std::optional<OutputsConfig> config = OutputsConfigReader::parse(text, &error);
    QVERIFY2(!config, "a mistaken file was accepted");
    QVERIFY2(error.contains(message), qPrintable(QStringLiteral("\"%1\" does not say \"%2\"").arg(error, message)));
}

// lit gives one character per lamp position: four positions for 3.1 and three (lh, text, rh) for
// 4.0 and 5.0.
void TestTslValues::packets_data()
{
    QTest::addColumn<QByteArray>("output"); // the outputs file's entry, one display
    QTest::addColumn<QString>("lit");       // per lamp position: 1 on, 0 off
    QTest::addColumn<bool>("unknown");
    QTest::addColumn<bool>("wrapped");      // DLE/STX and stuffing expected
    QTest::addColumn<QString>("expected");

    const auto v31 = [](const char *display) {
        return QByteArray(R"({"type": "tsl", "version": "3.1", "host": "h", "port": 1, "displays": [)") + display + "]}";
    };
    const auto v40 = [](const char *display) {
        return QByteArray(R"({"type": "tsl", "version": "4.0", "host": "h", "port": 1, "displays": [)") + display + "]}";
    };
    const auto v50 = [](const char *rest, const char *display) {
        return QByteArray(R"({"type": "tsl", "version": "5.0", "host": "h", "port": 1)") + rest + R"(, "displays": [)" + display + "]}";
    };
    // Only lamps 1 and 2 follow events here. In the "a lamp nothing drives" row all four positions
    // are set lit, yet the expected tally is 1100, because lamps 3 and 4 stay out.
    const char *onAir = R"({"index": 5, "text": "ON AIR", "text_unknown": "ON AIR ?", "tally": {"1": "onair1", "2": "channel_any"}})";
    QTest::newRow("3.1 tally 1 on") << v31(onAir) << "1000" << false << false
                                    << "addr 5 tally 1000 bri 3 [ON AIR          ]";
    QTest::newRow("3.1 all out") << v31(onAir) << "0000" << false << false << "addr 5 tally 0000 bri 3 [ON AIR          ]";
    // When a state is unknown, the label switches to text_unknown while the lamp bits still follow
    // lit; this row keeps lamp 2 lit and shows "ON AIR ?".
    QTest::newRow("3.1 a lamp unknown: text_unknown") << v31(onAir) << "0100" << true << false
                                                          << "addr 5 tally 0100 bri 3 [ON AIR ?        ]";
    QTest::newRow("3.1 a lamp nothing drives stays out") << v31(onAir) << "1111" << false << false
                                                         << "addr 5 tally 1100 bri 3 [ON AIR          ]";
    QTest::newRow("3.1 tally 4, brightness 1, address 126")
        << v31(R"({"index": 126, "text": "ABCDEFGHIJKLMNOP", "brightness": 1, "tally": {"4": "card"}})") << "0001" << false
        << false << "addr 126 tally 0001 bri 1 [ABCDEFGHIJKLMNOP]";
    // With no text_unknown given, an unknown state keeps the normal text as the label.
    QTest::newRow("3.1 unknown without text_unknown keeps text")
        << v31(R"({"index": 0, "text": "CAM 1", "tally": {"1": "onair1"}})") << "0000" << true << false
        << "addr 0 tally 0000 bri 3 [CAM 1           ]";

    const char *colours = R"({"index": 9, "text": "CAM 2", "tally": {"lh": "crm_mute", "text": "onair2", "rh": "onair1"},
                             "colors": {"lh": "green", "text": "amber"}})";
    // Colour values follow from the rows: lh green gives 2, text amber gives 3, and rh with no
    // colour gives 1, as red does.
    QTest::newRow("4.0 every lamp in its colour") << v40(colours) << "111" << false << false
                                                  << "addr 9 tally 1110 bri 3 lh 2 text 3 rh 1 right 2d [CAM 2           ]";
    QTest::newRow("4.0 right only") << v40(colours) << "001" << false << false
                                    << "addr 9 tally 0010 bri 3 lh 0 text 0 rh 1 right 01 [CAM 2           ]";
    QTest::newRow("4.0 all out") << v40(colours) << "000" << false << false
                                 << "addr 9 tally 0000 bri 3 lh 0 text 0 rh 0 right 00 [CAM 2           ]";

    const char *mic = R"({"index": 3, "text": "MIC 1", "text_unknown": "MIC 1 ?", "brightness": 2,
                         "tally": {"rh": "onair1", "text": "onair2", "lh": "crm_mute"}, "colors": {"lh": "amber"}})";
    // The screen comes only from the entry; the rows without "screen" decode as screen 0.
    QTest::newRow("5.0 red on the right") << v50(R"(, "screen": 2)", mic) << "001" << false << false
                                          << "screen 2 index 3 lh 0 text 0 rh 1 bri 2 ascii [MIC 1]";
    QTest::newRow("5.0 every lamp") << v50("", mic) << "111" << false << false
                                    << "screen 0 index 3 lh 3 text 1 rh 1 bri 2 ascii [MIC 1]";
    QTest::newRow("5.0 unknown") << v50("", mic) << "100" << true << false
                                 << "screen 0 index 3 lh 3 text 0 rh 0 bri 2 ascii [MIC 1 ?]";
    // A text outside ASCII is sent as UTF-16, while every other 5.0 row decodes as ascii.
    QTest::newRow("5.0 UTF-16 for a text that needs it")
        << v50("", R"({"index": 1, "text": "Mikro Süd", "tally": {"rh": "onair1"}})") << "001" << false << false
        << "screen 0 index 1 lh 0 text 0 rh 1 bri 3 utf16 [Mikro Süd]";
    // Over udp, wrapping is added only when dle_stx is set. The next row shows that tcp is always
    // wrapped.
    QTest::newRow("5.0 dle_stx over udp") << v50(R"(, "dle_stx": true)", mic) << "001" << false << true
                                          << "screen 0 index 3 lh 0 text 0 rh 1 bri 2 ascii [MIC 1]";
    QTest::newRow("5.0 over tcp always wrapped") << v50(R"(, "transport": "tcp")", mic) << "000" << false << true
                                                 << "screen 0 index 3 lh 0 text 0 rh 0 bri 2 ascii [MIC 1]";
    // 0xFE in the screen, the index and the text: each is sent twice.
    QTest::newRow("5.0 every DLE stuffed")
        << v50(R"(, "transport": "tcp", "screen": 254)", R"({"index": 65534, "text": "þ", "tally": {"rh": "onair1"}})")
        << "001" << false << true << "screen 254 index 65534 lh 0 text 0 rh 1 bri 3 utf16 [þ]";
}

// Parses the row's entry and builds the display state from lit and unknown. It makes the packet,
// checks and removes the wrapping, decodes the bare packet with the decoder for the version, and
// compares the description.
void TestTslValues::packets()
{
    QFETCH(QByteArray, output);
    QFETCH(QString, lit);
    QFETCH(bool, unknown);
    QFETCH(bool, wrapped);
    QFETCH(QString, expected);

    QString error;
    const auto config = OutputsConfigReader::parse(file(output.constData()), &error);
    QVERIFY2(config, qPrintable(error));
    const TslConfig &tsl = config->outputs.at(0).tsl;
    TslPacket::DisplayState state;
    // Character i sets lamp position i: '1' lights it and any other character leaves it out.
    for (int i = 0; i < lit.size(); ++i)
        state.lit.at(size_t(i)) = lit.at(i) == QLatin1Char('1');
    state.unknown = unknown;

    QByteArray packet = TslPacket::forDisplay(tsl, tsl.displays.at(0), state);
    // A wrapped packet must start with DLE (0xFE) then STX (0x02), and an unwrapped one must not,
    // so wrapping is neither missing nor added by mistake.
    QCOMPARE(packet.startsWith("\xFE\x02"), wrapped);
    if (wrapped) {
        const QList<QByteArray> packets = TslDecoder::unwrapStream(packet, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error + QLatin1Char(' ') + QString::fromLatin1(packet.toHex(' '))));
        // One display makes exactly one packet, so the stream must unwrap into one.
        QCOMPARE(packets.size(), 1);
        // Stuffing doubles every DLE and nothing else.
        QCOMPARE(packet.size(), 2 + packets.at(0).size() + packets.at(0).count('\xFE'));
        // The decoders read the bare packet, so the unwrapped payload replaces the wire bytes.
        packet = packets.at(0);
    }
    TslDecoded decoded;
    switch (tsl.version) {
    case TslConfig::Version::V31: decoded = TslDecoder::v31(packet); break;
    case TslConfig::Version::V40: decoded = TslDecoder::v40(packet); break;
    case TslConfig::Version::V50: decoded = TslDecoder::v50(packet); break;
    }
    QCOMPARE(describe(tsl.version, decoded), expected);
    // A 3.1 packet has a fixed length whatever the text, because the label is always padded to 16
    // characters, as the expected strings show.
    if (tsl.version == TslConfig::Version::V31)
        QCOMPARE(packet.size(), 18);
}

// The hub hands a tsl output only the events its lamps follow.
void TestTslValues::passesOnlyTheEventsItsLampsFollow()
{
    // Two displays follow onair1 and card. Every event in the table is offered in its unknown
    // form, and it must pass exactly when its name is one of those two, so any other event in the
    // table is held back.
    QString error;
    const auto config = OutputsConfigReader::parse(file(R"({"type": "tsl", "version": "5.0", "host": "h", "port": 1,
        "displays": [{"index": 1, "text": "A", "tally": {"rh": "onair1"}}, {"index": 2, "text": "B", "tally": {"lh": "card"}}]})"), &error);
    QVERIFY2(config, qPrintable(error));
    const OutputConfig &out = config->outputs.at(0);
    for (const EventInfo &info : OutputEvents::table()) {
        const QLatin1StringView name(info.name);
        QCOMPARE(out.passes(OutputEvent::unknown(info)), name == QLatin1String("onair1") || name == QLatin1String("card"));
    }
}

// The tests run without a GUI application, so they need no display.
QTEST_GUILESS_MAIN(TestTslValues)
#include "tst_tslvalues.moc"
