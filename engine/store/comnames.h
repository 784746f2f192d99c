#pragma once

// Names of the serial ports of the system and the free-name finder.

#include <QString>
#include <QStringList>

namespace korv
{

// The system's existing port names (entries of the port folder). Any thread.
QStringList existingComNames();

// A name is used when the system has it or it is in alsoUsed (e.g. the keys of
// section "VSP"); compared without case.
bool isComNameUsed(const QString& name, const QStringList& alsoUsed = {});

// First of "COM1" .. "COM2048" that is not used; false when all are.
bool FindFreeComName(QString& name, const QStringList& alsoUsed = {});

} // namespace korv
