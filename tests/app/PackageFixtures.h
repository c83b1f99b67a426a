#pragma once

// Firmware packages for the window's tests, made at test time by the package reader's own fixture script
// (tests/firmware/make_package.py: Python's zlib and the openssl command line), so the bytes never come from the
// program's code. The passphrases are test values written to the settings store, as the program expects them.
#include <QByteArray>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QString>

#include <algorithm>

namespace PackageFixtures {

// Test passphrases of the two families; each family's second one is its first written backwards.
inline QString fourK6Passphrase() { return QStringLiteral("qwertyu7"); }
inline QString olderPassphrase() { return QStringLiteral("qwertyu"); }
inline QString reversed(QString text)
{
    std::reverse(text.begin(), text.end());
    return text;
}

inline void storePassphrases()
{
    QSettings settings(QStringLiteral("Marovin"), QStringLiteral("VornManager"));
    settings.beginGroup(QStringLiteral("Settings"));
    settings.setValue(QStringLiteral("PackagePassphrase4K6"), fourK6Passphrase());
    settings.setValue(QStringLiteral("PackagePassphraseOlder"), olderPassphrase());
    settings.endGroup();
}

struct Package
{
    QString file;                               // name inside the output folder
    QList<QPair<QByteArray, QByteArray>> files; // entry name, data, in package order
    QString passphrase = fourK6Passphrase();
};

// One component of an index: version and file name.
inline QJsonObject component(const QString &version, const QString &fileName)
{
    return QJsonObject{{QStringLiteral("version"), version}, {QStringLiteral("filename"), fileName}};
}

// A "packageinfo.json": the three package texts plus model-list keys mapping to revision objects.
inline QByteArray index(const QString &version, const QString &description, const QJsonObject &models,
                        const QString &type = QStringLiteral("upgrade"))
{
    QJsonObject root = models;
    root.insert(QStringLiteral("packagetype"), type);
    root.insert(QStringLiteral("packageversion"), version);
    root.insert(QStringLiteral("packagedescription"), description);
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

// Writes every package into folder; empty on success, else what went wrong.
inline QString make(const QString &folder, const QList<Package> &packages)
{
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
    if (python.isEmpty() || openssl.isEmpty())
        return QStringLiteral("python3 and the openssl command line are needed to make packages (scripts/install-deps)");
    QJsonArray recipes;
    for (const Package &p : packages) {
        QJsonArray entries;
        for (const auto &f : p.files) {
            entries.append(QJsonObject{
                {QStringLiteral("name_hex"), QString::fromLatin1(f.first.toHex())},
                {QStringLiteral("attribute"), 0},
                {QStringLiteral("data"), QJsonObject{{QStringLiteral("hex"), QString::fromLatin1(f.second.toHex())}}}});
        }
        recipes.append(QJsonObject{{QStringLiteral("file"), p.file},
                                   {QStringLiteral("entries"), entries},
                                   {QStringLiteral("encrypt"), true},
                                   {QStringLiteral("compress"), true},
                                   {QStringLiteral("passphrase"), p.passphrase}});
    }
    const QString recipeFile = folder + QStringLiteral("/recipes.json");
    QFile out(recipeFile);
    if (!out.open(QIODevice::WriteOnly))
        return QStringLiteral("cannot write ") + recipeFile;
    out.write(QJsonDocument(recipes).toJson());
    out.close();
    QProcess script;
    script.start(python, {QStringLiteral(VORN_PACKAGE_FIXTURE_SCRIPT), openssl, recipeFile, folder});
    if (!script.waitForFinished(120000))
        return QStringLiteral("the package script did not finish");
    if (script.exitStatus() != QProcess::NormalExit || script.exitCode() != 0)
        return QString::fromLocal8Bit(script.readAllStandardError());
    return QString();
}

inline QByteArray read(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace PackageFixtures
