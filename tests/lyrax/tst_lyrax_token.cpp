// The command token counter in a freshly started program: the first command is the documented example packet with
// token 0, tokens run 0 to 254, then 0 twice, then on from 1. Its own program, so nothing else has built a command.

#include "LyraxTestSupport.h"
#include "Packets.h"

#include <QtTest>

class TestLyraxToken : public QObject
{
    Q_OBJECT

private slots:
    void tokensRunAndWrap();
};

void TestLyraxToken::tokensRunAndWrap()
{
    CountingMemory memory;
    Command first(&memory, 0x0102, COMMAND_TYPE_READ, nullptr, 0);
    // Laid out by hand; both CRCs from crcmod.
    QCOMPARE(toQByteArray(first.Serialize()->data(), first.GetSize()),
             hexBytes("02 a1 03 08 01 00 bd ff 02 00 02 01 38"));

    QList<int> tokens{first.GetToken()};
    for (int i = 2; i <= 258; ++i)
        tokens << Command(&memory, 1, COMMAND_TYPE_READ, nullptr, 0).GetToken();
    for (int i = 0; i < 255; ++i)
        QCOMPARE(tokens[i], i);
    QCOMPARE(tokens[255], 0); // command 256
    QCOMPARE(tokens[256], 0); // command 257
    QCOMPARE(tokens[257], 1);
    QVERIFY(!tokens.contains(255));
}

QTEST_APPLESS_MAIN(TestLyraxToken)
#include "tst_lyrax_token.moc"
