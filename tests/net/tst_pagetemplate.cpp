// The log server's page: placeholders filled in one pass, and values made safe for HTML in ISO-8859-1.
#include "net/pagetemplate.h"
#include "net/requesthandler.h"

#include <QRegularExpression>
#include <QtTest>

// Checks two halves of PageTemplate on their own. The static htmlEscaped runs over a table of
// inputs and expected results, while the filling tests set variables first and then compare what
// text() returns, with values that need no escaping. The last test loads the real index page, so
// renaming a placeholder or changing the checked markup there fails here. Each test builds its own
// page and shares no state.
class TstPageTemplate : public QObject
{
    Q_OBJECT

private slots:
    void escapes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("escaped");
        QTest::newRow("plain") << "result-SNA1.txt" << "result-SNA1.txt";
        QTest::newRow("markup") << "<b>x</b> & y" << "&lt;b&gt;x&lt;/b&gt; &amp; y";
        QTest::newRow("quotes") << "a\"b'c" << "a&quot;b&#39;c";
        // The literal is split after \xb0 because a hex escape takes every hex digit that follows,
        // and the C would be read as one.
        const QString latin1 = QString::fromUtf8("41\xc2\xb0""C \xc3\xa9");
        QTest::newRow("latin-1 stays") << latin1 << latin1;
        QTest::newRow("beyond latin-1") << QString::fromUtf8("\xe2\x82\xac") << "&#8364;";
        // U+1F600 is two UTF-16 units in a QString but must give one reference, 128512, not one
        // per surrogate.
        QTest::newRow("surrogate pair") << QString::fromUtf8("\xf0\x9f\x98\x80") << "&#128512;";
        QTest::newRow("line breaks stay") << "a\r\nb" << "a\r\nb";
    }

    void escapes()
    {
        QFETCH(QString, text);
        QFETCH(QString, escaped);
        QCOMPARE(PageTemplate::htmlEscaped(text), escaped);
        // What the page becomes on the wire shows every character.
        const QString back = QString::fromLatin1(PageTemplate::htmlEscaped(text).toLatin1());
        // toLatin1() loses characters beyond ISO-8859-1, so the round trip is equal only if none
        // were left unescaped.
        QCOMPARE(back, escaped);
    }

    void fillsEveryOccurrenceInOnePass()
    {
        // The spaced braces at the end stand for script code and must come through untouched.
        PageTemplate page(QStringLiteral("<a href=\"/{name}\">'{name}'</a><pre>{body}</pre>{ function() { } }"));
        page.setVariable(QStringLiteral("name"), QStringLiteral("r.txt"));
        // A value that looks like a placeholder is text, not another placeholder.
        page.setVariable(QStringLiteral("body"), QStringLiteral("{name} {body}"));
        QCOMPARE(page.text(),
                 QStringLiteral("<a href=\"/r.txt\">'r.txt'</a><pre>{name} {body}</pre>{ function() { } }"));
    }

    void warnsAboutAPlaceholderWithoutValue()
    {
        PageTemplate page(QStringLiteral("a {known} b {unknown} c"));
        page.setVariable(QStringLiteral("known"), QStringLiteral("K"));
        // Has to precede text(): the expected warning is registered first, and the test fails if
        // it never comes.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("unknown")));
        QCOMPARE(page.text(), QStringLiteral("a K b {unknown} c"));
    }

    void indexPageHasItsPlaceholders()
    {
        // The handler makes the page resource available.
        RequestHandler handler(nullptr);
        PageTemplate page = PageTemplate::load(QStringLiteral(":/html/index.tpl"));
        page.setVariable(QStringLiteral("logfile"), QStringLiteral("REPORT"));
        page.setVariable(QStringLiteral("logfilename"), QStringLiteral("NAME"));
        page.setVariable(QStringLiteral("serveraddress"), QStringLiteral("ADDRESS"));
        const QString text = page.text();
        // Matches only a bare name between braces, so script blocks with spaces or line breaks
        // inside do not count as unfilled placeholders.
        QVERIFY(!text.contains(QRegularExpression(QStringLiteral("\\{[A-Za-z0-9_]+\\}"))));
        QVERIFY(text.contains(QStringLiteral("<a href=\"/NAME\">Download results file 'NAME'.</a>")));
        QVERIFY(text.contains(QStringLiteral("<pre style=\"background:black;color:white;\">REPORT</pre>")));
        QVERIFY(text.contains(QStringLiteral("\"http://ADDRESS/batteryCharge\"")));
    }
};

QTEST_APPLESS_MAIN(TstPageTemplate)
#include "tst_pagetemplate.moc"
