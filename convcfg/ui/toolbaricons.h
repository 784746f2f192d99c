#pragma once

#include <QIcon>

namespace korv
{

// Pictures of the main window's three toolbar buttons, drawn at run time.
namespace toolbaricons
{

QIcon broadcastSearch(); // magnifier over radiating waves
QIcon searchByIp();      // magnifier over a numbered address tag
QIcon configure();       // gear wheel

} // namespace toolbaricons

} // namespace korv
