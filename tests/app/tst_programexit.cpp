// The end of the program: closing the window ends the process at once, whatever the network does, and only after
// everything the program keeps is written. Runs the test-only window program (the real window, the product's end of
// the process) as a process of its own, with every host-name lookup blocked by a preload library (Linux only).
#include <QtTest>

class TestProgramExit : public QObject
{
    Q_OBJECT

private slots:
    void closingDuringAStalledLookupEndsAtOnce();
};

void TestProgramExit::closingDuringAStalledLookupEndsAtOnce()
{
#if !defined(VORN_STALL_LOOKUP) || !defined(VORN_SIMWINDOW)
    QSKIP("needs the lookup-stalling preload library (Linux only)");
#else
    QTemporaryDir home;
    QVERIFY(home.isValid());
    const QString configDir = home.path() + QStringLiteral("/.config");
    QVERIFY(QDir().mkpath(configDir + QStringLiteral("/Marovin")));
    {
        // An ordinary host name, so that the start-up update check waits on the resolver; the consent question is
        // answered, so no dialog stands between the close and the end.
        QFile conf(configDir + QStringLiteral("/Marovin/VornManager.conf"));
        QVERIFY(conf.open(QIODevice::WriteOnly));
        conf.write("[Settings]\nUpdateServerBaseUrl=http://updates.example.com\nEnableAnalytics=0\n");
    }
    // Choosing a package file is stored in the settings while the program runs: it must be on disk after the end.
    const QString packageFolder = home.path() + QStringLiteral("/packages");
    QVERIFY(QDir().mkpath(packageFolder));
    {
        QFile package(packageFolder + QStringLiteral("/some.bin"));
        QVERIFY(package.open(QIODevice::WriteOnly));
        package.write("not a package");
    }
    const QString mark = home.path() + QStringLiteral("/lookups");
    const int stallSeconds = 120;

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), configDir);
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.path() + QStringLiteral("/.local/share"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home.path() + QStringLiteral("/.cache"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // Added to what is preloaded already: a ThreadSanitizer run preloads the library that shows it Qt's locks.
    const QString preload = env.value(QStringLiteral("LD_PRELOAD"));
    env.insert(QStringLiteral("LD_PRELOAD"), (preload.isEmpty() ? QString() : preload + QLatin1Char(':'))
                                                 + QStringLiteral(VORN_STALL_LOOKUP));
    env.insert(QStringLiteral("VORN_STALL_LOOKUP_SECONDS"), QString::number(stallSeconds));
    env.insert(QStringLiteral("VORN_STALL_LOOKUP_MARK"), mark);
    // In a sanitizer build the preload library comes before the sanitizer's runtime, which is harmless here.
    const QString asan = env.value(QStringLiteral("ASAN_OPTIONS"));
    env.insert(QStringLiteral("ASAN_OPTIONS"), (asan.isEmpty() ? QString() : asan + QLatin1Char(':'))
                                                   + QStringLiteral("verify_asan_link_order=0"));

    QProcess program;
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    QElapsedTimer sinceStart;
    sinceStart.start();
    // The close comes well after the start-up update check has begun its lookup, also on a loaded machine.
    program.start(QStringLiteral(VORN_SIMWINDOW),
                  {QStringLiteral("--keep-settings"), QStringLiteral("--none"), QStringLiteral("--package"),
                   packageFolder + QStringLiteral("/some.bin"), QStringLiteral("--close-after-ms"),
                   QStringLiteral("3000")});
    QVERIFY(program.waitForStarted());
    // A hang check, not a timing: the process must end long before the blocked lookup would have.
    const bool ended = program.waitForFinished(30000);
    if (!ended) {
        program.kill();
        program.waitForFinished();
    }
    QVERIFY2(ended, qPrintable(QStringLiteral("still running %1 s after start").arg(sinceStart.elapsed() / 1000)));
    QVERIFY(sinceStart.elapsed() < stallSeconds * 1000 / 4);
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);

    // The update check's lookup was in flight: without it this would show nothing.
    QVERIFY2(QFile::exists(mark), "no host lookup was made");

    QSettings settings(configDir + QStringLiteral("/Marovin/VornManager.conf"), QSettings::IniFormat);
    QCOMPARE(settings.value(QStringLiteral("Settings/PackageFileLocation")).toString(), packageFolder);
    QCOMPARE(settings.value(QStringLiteral("Settings/UpdateServerBaseUrl")).toString(),
             QStringLiteral("http://updates.example.com"));
#endif
}

QTEST_MAIN(TestProgramExit)
#include "tst_programexit.moc"
