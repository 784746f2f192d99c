#pragma once

#include <QIcon>

// Pictures of the main window's three toolbar buttons, drawn at run time.
namespace toolbaricons
{

QIcon broadcastSearch(); // magnifier over radiating waves
QIcon searchByIp();      // magnifier over a numbered address tag
QIcon configure();       // gear wheel

} // namespace toolbaricons
