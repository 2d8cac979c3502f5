// The Ember+ wire as plain values: S101 frames (the keep-alive bytes of
// the published framing description, escaping, CRC, packets), BER
// (definite and indefinite lengths, the limits) and Glow (hand-written
// requests as consumers send them, and our own encoding read back).

#include "ber.h"
#include "glow.h"
#include "s101.h"

#include <QTest>

namespace {

// Checks the wire layers on their own with fixed byte strings: S101 framing and the Deframer's
// events, BER integers, reals, lengths and limits, and Glow decoding and encoding. hex() turns
// spaced hex text into bytes, so each expected value can be written the way it appears on the
// wire. Each Deframer case is fed whole and again one byte at a time and must give the same
// events, so the Deframer's state has to carry across feed() calls. The Glow tests check
// hand-written consumer requests, check that Glow::encode output decodes to an equal GlowRoot, and
// check that malformed input is refused with an error text.
QByteArray hex(QByteArray text)
{
    return QByteArray::fromHex(text.replace(' ', ""));
}

// A GetDirectory on the root as consumers send it, every length indefinite.
const char *RootGetDirectory = "60 80 6B 80 A0 80 62 80 A0 03 02 01 20 00 00 00 00 00 00 00 00";

QList<S101::Event::Kind> kinds(const QList<S101::Event> &events)
{
    // Reduces events to their kinds so whole sequences can be compared.
    QList<S101::Event::Kind> out;
    for (const S101::Event &e : events)
        out << e.kind;
    return out;
}

} // namespace

class TestEmberWire final : public QObject
{
    Q_OBJECT

private slots:
    void keepAliveBytes();
    void escapingAndCrc();
    void deframer_data();
    void deframer();
    void longMessageTravelsInPackets();

    void integers_data();
    void integers();
    void reals_data();
    void reals();
    void definiteAndIndefiniteReadAlike();
    void malformedBer_data();
    void malformedBer();

    void decodesRequestsAsConsumersSendThem();
    void encodesWhatItDecodes();
    void malformedGlow_data();
    void malformedGlow();
};

void TestEmberWire::keepAliveBytes()
{
    QCOMPARE(S101::keepAliveRequest(), hex("FE 00 0E 01 01 94 E4 FF"));
    S101::Deframer d;
    // Request and response fed together give two events, in order.
    QCOMPARE(kinds(d.feed(S101::keepAliveRequest() + S101::keepAliveResponse())),
             (QList<S101::Event::Kind>{S101::Event::Kind::KeepAliveRequest, S101::Event::Kind::KeepAliveResponse}));
}

void TestEmberWire::escapingAndCrc()
{
    // Every byte from 0xF8 up is escaped, in the content and in the CRC.
    const QByteArray framed = S101::frame(hex("00 0E 00 01 C0 01 02 1F 02 F8 FD FE FF 41"));
    // An escape is FD followed by the byte XOR 0x20: F8 becomes D8, FD becomes DD, FE becomes DE
    // and FF becomes DF.
    QVERIFY(framed.startsWith(hex("FE 00 0E 00 01 C0 01 02 1F 02 FD D8 FD DD FD DE FD DF 41")));
    QCOMPARE(framed.count(char(0xFE)), 1);
    // After escaping, only the opening FE and the closing FF remain unescaped.
    QCOMPARE(framed.count(char(0xFF)), 1);
    QVERIFY(framed.endsWith(char(0xFF)));
    S101::Deframer d;
    const QList<S101::Event> events = d.feed(framed);
    QCOMPARE(events.size(), 1);
    QCOMPARE(events.front().kind, S101::Event::Kind::Message);
    // The header bytes passed to frame() are not part of the payload.
    QCOMPARE(events.front().payload, hex("F8 FD FE FF 41"));
}

void TestEmberWire::deframer_data()
{
    using K = S101::Event::Kind;
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QList<K>>("expected");

    const QByteArray packet = S101::encodeMessage(hex(RootGetDirectory)).front();
    QByteArray badCrc = packet;
    // Flips the lowest bit of the byte before the closing FF, so the CRC no longer matches.
    badCrc[badCrc.size() - 2] = char(badCrc.at(badCrc.size() - 2) ^ 0x01);
    QByteArray unescaped = packet;
    // 0xFA lies in the escaped range, so finding it raw inside a frame is an error.
    unescaped[12] = char(0xFA);
    // Each of these differs from a good header in one byte: flags 40 (last only), 02 in the byte
    // after the flags, command 07, and flags E0 with no payload.
    const QByteArray lastOnly = S101::frame(hex("00 0E 00 01 40 01 02 1F 02 60 00"));
    const QByteArray otherDtd = S101::frame(hex("00 0E 00 01 C0 02 02 1F 02 60 00"));
    const QByteArray unknownCommand = S101::frame(hex("00 0E 07 01"));
    const QByteArray empty = S101::frame(hex("00 0E 00 01 E0 01 02 1F 02"));
    // Content beyond MaxFrameContent must give an error without losing the good packet that
    // follows.
    const QByteArray huge = S101::frame(QByteArray(S101::MaxFrameContent + 10, 'a'));

    QTest::newRow("one packet") << packet << QList<K>{K::Message};
    QTest::newRow("noise between frames skipped") << QByteArray("noise") + packet + "\x01\x02" + packet
                                                  << QList<K>{K::Message, K::Message};
    QTest::newRow("wrong CRC, then a good frame") << badCrc + packet << QList<K>{K::Error, K::Message};
    QTest::newRow("unescaped 0xFA inside a frame") << unescaped + packet << QList<K>{K::Error, K::Message};
    // FD directly before the closing FF leaves nothing to unescape.
    QTest::newRow("escape before the end") << hex("FE 00 0E 01 01 FD FF") + packet << QList<K>{K::Error, K::Message};
    QTest::newRow("frame too short") << hex("FE 00 0E FF") << QList<K>{K::Error};
    QTest::newRow("last packet without a first") << lastOnly << QList<K>{K::Error};
    QTest::newRow("not Glow") << otherDtd << QList<K>{K::Error};
    QTest::newRow("unknown command") << unknownCommand << QList<K>{K::Error};
    // An empty packet gives no event at all, not even an error.
    QTest::newRow("empty packet says nothing") << empty << QList<K>{};
    QTest::newRow("frame over the limit") << huge + packet << QList<K>{K::Error, K::Message};
    // A second FE before an FF ends the first frame as an error, and the packet that follows is
    // read normally.
    QTest::newRow("new frame inside a frame") << hex("FE 00 0E") + packet << QList<K>{K::Error, K::Message};
}

void TestEmberWire::deframer()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QList<S101::Event::Kind>, expected);
    // Whole, and byte by byte: the same events.
    S101::Deframer whole;
    QCOMPARE(kinds(whole.feed(bytes)), expected);
    S101::Deframer single;
    QList<S101::Event> events;
    for (const char c : bytes)
        events += single.feed(QByteArray(1, c));
    QCOMPARE(kinds(events), expected);
    // Every message is the good packet unchanged, so no error spilled into the frame that followed
    // it.
    for (const S101::Event &e : events)
        if (e.kind == S101::Event::Kind::Message)
            QCOMPARE(e.payload, hex(RootGetDirectory));
}

void TestEmberWire::longMessageTravelsInPackets()
{
    QByteArray payload;
    // 3000 bytes counting 0 to 255 and round again, so any reordering between packets would show.
    for (int i = 0; i < 3000; ++i)
        payload.append(char(i % 256));
    const QList<QByteArray> frames = S101::encodeMessage(payload);
    QCOMPARE(frames.size(), 3);
    // Flags: first, middle, last.
    QCOMPARE(quint8(frames.at(0).at(5)), quint8(0x80));
    QCOMPARE(quint8(frames.at(1).at(5)), quint8(0x00));
    QCOMPARE(quint8(frames.at(2).at(5)), quint8(0x40));
    S101::Deframer d;
    QList<S101::Event> events;
    for (const QByteArray &f : frames)
        events += d.feed(f);
    QCOMPARE(events.size(), 1);
    QCOMPARE(events.front().payload, payload);

    // A message over the limit is refused, and the next one still read.
    QList<S101::Event> over;
    for (const QByteArray &f : S101::encodeMessage(QByteArray(S101::MaxMessageBytes + 1, 'x')))
        over += d.feed(f);
    // The same Deframer reads the good message after the refused one, so a refusal resets its
    // state.
    over += d.feed(frames.join());
    QCOMPARE(kinds(over), (QList<S101::Event::Kind>{S101::Event::Kind::Error, S101::Event::Kind::Message}));
}

void TestEmberWire::integers_data()
{
    QTest::addColumn<qint64>("value");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("0") << qint64(0) << hex("00");
    QTest::newRow("127") << qint64(127) << hex("7F");
    // 80 alone would read as -128, so a leading 00 keeps the sign positive. In the same way, -129
    // needs FF 7F.
    QTest::newRow("128 needs a sign byte") << qint64(128) << hex("00 80");
    QTest::newRow("256") << qint64(256) << hex("01 00");
    QTest::newRow("-1") << qint64(-1) << hex("FF");
    QTest::newRow("-128") << qint64(-128) << hex("80");
    QTest::newRow("-129") << qint64(-129) << hex("FF 7F");
    QTest::newRow("int64 max") << std::numeric_limits<qint64>::max() << hex("7F FF FF FF FF FF FF FF");
    QTest::newRow("int64 min") << std::numeric_limits<qint64>::min() << hex("80 00 00 00 00 00 00 00");
}

void TestEmberWire::integers()
{
    QFETCH(qint64, value);
    QFETCH(QByteArray, bytes);
    QCOMPARE(Ber::encodeInteger(value), bytes);
    QCOMPARE(Ber::integer(bytes), std::optional<qint64>(value));
}

void TestEmberWire::reals_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("0 is empty") << 0.0 << QByteArray();
    // First byte 80 marks a binary real with a one-byte exponent, and C0 adds the sign. The value
    // is mantissa times 2 to the exponent: 1 = 1×2^0, 0.5 = 1×2^-1 (FF), -2.5 = -(5×2^-1), 1024 =
    // 1×2^10 (0A). Zero has no content bytes, and 40 stands for plus infinity.
    QTest::newRow("1") << 1.0 << hex("80 00 01");
    QTest::newRow("0.5") << 0.5 << hex("80 FF 01");
    QTest::newRow("-2.5") << -2.5 << hex("C0 FF 05");
    QTest::newRow("1024") << 1024.0 << hex("80 0A 01");
    QTest::newRow("+infinity") << HUGE_VAL << hex("40");
}

void TestEmberWire::reals()
{
    QFETCH(double, value);
    QFETCH(QByteArray, bytes);
    QCOMPARE(Ber::encodeReal(value), bytes);
    QCOMPARE(Ber::real(bytes), std::optional<double>(value));
    // 0.1 is not exact in binary, so this checks that the round trip gives back the same double.
    QCOMPARE(Ber::real(Ber::encodeReal(0.1)), std::optional<double>(0.1));
}

void TestEmberWire::definiteAndIndefiniteReadAlike()
{
    QString error;
    const auto indefinite = Ber::read(hex(RootGetDirectory), &error);
    QVERIFY2(indefinite, qPrintable(error));
    // Same content with definite lengths: 60 0B covers the eleven bytes after it, 6B 09 the nine
    // after that, and so on inward.
    const auto definite = Ber::read(hex("60 0B 6B 09 A0 07 62 05 A0 03 02 01 20"), &error);
    QVERIFY2(definite, qPrintable(error));
    const auto decodedIndefinite = Glow::decode(hex(RootGetDirectory), &error);
    const auto decodedDefinite = Glow::decode(hex("60 0B 6B 09 A0 07 62 05 A0 03 02 01 20"), &error);
    QVERIFY(decodedIndefinite && decodedDefinite);
    QCOMPARE(*decodedIndefinite, *decodedDefinite);
    // Our own writer gives the definite form.
    GlowRoot root;
    GlowElement command;
    command.kind = GlowElement::Kind::Command;
    root.elements = {command};
    QCOMPARE(Glow::encode(root), hex("60 0B 6B 09 A0 07 62 05 A0 03 02 01 20"));
    // A long length in its long form.
    Ber::Writer w;
    w.primitive(Ber::universal(Ber::Universal::OctetString), QByteArray(300, 'x'));
    // 300 is 0x012C, too large for the short form: 82 says two length bytes follow, then 01 2C,
    // then the first x (78).
    QVERIFY(w.bytes().startsWith(hex("04 82 01 2C 78")));
    const auto back = Ber::read(w.bytes(), &error);
    QVERIFY(back && back->front().value.size() == 300);
}

void TestEmberWire::malformedBer_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("length beyond the bytes") << hex("04 05 41 42");
    QTest::newRow("primitive of indefinite length") << hex("04 80 41 00 00");
    QTest::newRow("indefinite without its end") << hex("30 80 02 01 01");
    // 85 announces five length bytes.
    QTest::newRow("length of five bytes") << hex("04 85 00 00 00 00 01 41");
    // The tag number runs on over five bytes, each 81 saying more follow.
    QTest::newRow("tag number of five bytes") << hex("1F 81 81 81 81 01 00");
    QTest::newRow("tag cut short") << hex("1F 81");
    QTest::newRow("inner length beyond the outer") << hex("30 03 04 05 41 42 43 44 45");
    // Forty nested indefinite constructs, each correctly closed by the eighty zero bytes, so only
    // their depth is wrong.
    QTest::newRow("nested too deep") << hex("30 80").repeated(40) + QByteArray(80, 0);
}

void TestEmberWire::malformedBer()
{
    QFETCH(QByteArray, bytes);
    QString error;
    QVERIFY(!Ber::read(bytes, &error));
    QVERIFY(!error.isEmpty());
    // Glow::decode refuses the same bytes, since it reads through BER.
    QVERIFY(!Glow::decode(bytes, &error));
}

void TestEmberWire::decodesRequestsAsConsumersSendThem()
{
    QString error;
    // A GetDirectory on a node deep down, the node nested by numbers.
    const QByteArray nestedBytes = "60 80 6B 80 A0 80 63 80 A0 03 02 01 01 A2 80 64 80 A0 80 63 80 A0 03 02 01 02"
                                   " A2 80 64 80 A0 80 62 80 A0 03 02 01 20" + QByteArray("00").repeated(24);
    const auto nested = Glow::decode(hex(nestedBytes), &error);
    QVERIFY2(nested, qPrintable(error));
    QCOMPARE(nested->elements.size(), 1);
    const GlowElement &outer = nested->elements.front();
    QCOMPARE(outer.kind, GlowElement::Kind::Node);
    QCOMPARE(outer.number(), 1u);
    QCOMPARE(outer.children.front().number(), 2u);
    QCOMPARE(outer.children.front().children.front().kind, GlowElement::Kind::Command);
    QCOMPARE(outer.children.front().children.front().command, Glow::Command::GetDirectory);

    // A set of a qualified parameter (path 1.1.3.2) to true.
    const auto set = Glow::decode(hex("60 12 6B 10 A0 0E 69 0C A0 06 0D 04 01 01 03 02 A1 02 31 00"), &error);
    QVERIFY2(set, qPrintable(error));
    QCOMPARE(set->elements.front().path, (QList<quint32>{1, 1, 3, 2}));
    QVERIFY(set->elements.front().qualified);
    // The contents set A1 02 31 00 is empty: contents are present, but no value.
    QVERIFY(set->elements.front().hasContents);
    QVERIFY(!set->elements.front().value);
    // The same set with a boolean true added to the contents.
    const auto withValue = Glow::decode(hex("60 17 6B 15 A0 13 69 11 A0 06 0D 04 01 01 03 02 A1 07 31 05 A2 03"
                                            "01 01 FF"), &error);
    QVERIFY2(withValue, qPrintable(error));
    QCOMPARE(withValue->elements.front().value, std::optional<GlowValue>(GlowValue::ofBoolean(true)));

    // Matrices and templates are skipped, the rest kept.
    const auto skipped = Glow::decode(hex("60 14 6B 12 A0 07 6D 05 A0 03 02 01 01 A0 07 62 05 A0 03 02 01 20"), &error);
    QVERIFY2(skipped, qPrintable(error));
    QCOMPARE(skipped->elements.size(), 1);
    QCOMPARE(skipped->elements.front().kind, GlowElement::Kind::Command);
}

void TestEmberWire::encodesWhatItDecodes()
{
    GlowElement parameter;
    parameter.kind = GlowElement::Kind::Parameter;
    parameter.qualified = true;
    parameter.path = {1, 1, 2, 1};
    parameter.hasContents = true;
    parameter.identifier = QStringLiteral("onair1");
    // Non-ASCII text has to survive the UTF-8 round trip.
    parameter.description = QStringLiteral("On Air 1 — Sendung");
    parameter.value = GlowValue::ofInteger(2);
    parameter.access = Glow::Access::Read;
    parameter.type = Glow::ParameterType::Enum;
    parameter.enumeration = QStringLiteral("off\non\nunknown");
    parameter.isOnline = true;

    GlowElement function;
    function.kind = GlowElement::Kind::Function;
    function.path = {1};
    function.hasContents = true;
    function.identifier = QStringLiteral("timer_start");
    function.result = {{Glow::ParameterType::Boolean, QStringLiteral("done")}};
    GlowElement invoke;
    invoke.kind = GlowElement::Kind::Command;
    invoke.command = Glow::Command::Invoke;
    // One argument of each GlowValue kind, including null, all in one invocation.
    invoke.invocation = GlowInvocation{7, {GlowValue::ofReal(-2.5), GlowValue::ofString(QStringLiteral("x")),
                                           GlowValue::ofOctets("\x00\xff"), GlowValue::ofNull()}};
    function.children = {invoke};

    GlowElement node;
    node.kind = GlowElement::Kind::Node;
    // A path number this large needs several bytes in the encoded path.
    node.path = {4000000};
    node.hasContents = true;
    node.identifier = QStringLiteral("kavrel");
    node.isRoot = false;
    node.isOnline = true;
    node.children = {function};

    GlowRoot root;
    root.elements = {parameter, node};
    QString error;
    const auto back = Glow::decode(Glow::encode(root), &error);
    QVERIFY2(back, qPrintable(error));
    QCOMPARE(*back, root);

    GlowRoot result;
    // A negative invocation id and a failed result must also decode back equal.
    result.invocationResult = GlowInvocationResult{-3, false, {GlowValue::ofBoolean(false)}};
    const auto resultBack = Glow::decode(Glow::encode(result), &error);
    QVERIFY2(resultBack, qPrintable(error));
    QCOMPARE(*resultBack, result);
}

void TestEmberWire::malformedGlow_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("not a root") << hex("30 00");
    QTest::newRow("two roots") << hex("60 02 6B 00 60 02 6B 00");
    QTest::newRow("command number as text") << hex("60 0B 6B 09 A0 07 62 05 A0 03 0C 01 20");
    QTest::newRow("command without number") << hex("60 06 6B 04 A0 02 62 00");
    QTest::newRow("element not under [0]") << hex("60 0B 6B 09 30 07 62 05 A0 03 02 01 20");
    QTest::newRow("path not an OID") << hex("60 0A 6B 08 A0 06 69 04 A0 02 02 00");
    QTest::newRow("path cut in a number") << hex("60 0B 6B 09 A0 07 69 05 A0 03 0D 01 81");
    QTest::newRow("identifier not UTF-8") << hex("60 14 6B 12 A0 10 63 0E A0 03 02 01 01 A1 07 31 05 A0 03 0C 01 FF");
    // Nine content bytes are more than a qint64 can hold.
    QTest::newRow("integer of nine bytes") << hex("60 13 6B 11 A0 0F 62 0D A0 0B 02 09 01 02 03 04 05 06 07 08 09");
}

void TestEmberWire::malformedGlow()
{
    QFETCH(QByteArray, bytes);
    QString error;
    QVERIFY(!Glow::decode(bytes, &error));
    QVERIFY(!error.isEmpty());
}

QTEST_APPLESS_MAIN(TestEmberWire)
#include "tst_emberwire.moc"
