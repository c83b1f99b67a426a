#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
#include <vector>

// One file of a firmware package. Each entry is allocated by itself (the list holds owning pointers), so the worker
// can keep the address of an entry, its name and its data for the length of an upload while the list grows.
struct PackageEntry
{
    qint32 attribute = 0; // the 16-bit attribute word as stored in the package; kept, never interpreted
    QString name;         // compared exactly (case-sensitive)
    QByteArray data;
};

using PackageEntryList = std::vector<std::unique_ptr<PackageEntry>>;
