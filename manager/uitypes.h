#pragma once

// Enumerations of korvp's user interface.

#include <cstdint>

namespace korv
{

// Device kind of the work-mode choice (the run-mode chooser's item + 1).
enum TDevtype : std::uint8_t { dt_none, dt_rts, dt_rtc, dt_lumqs, dt_lumqc, dt_udpbroadcast };

// How the first port list is built after the work-mode choice.
enum TBuildVSPMode : std::uint8_t { bvm_none, bvm_muster, bvm_defvsp };

enum TIntfMode : std::uint8_t { im_none, im_normal, im_mintotray, im_hidebg };

// Result of the device detector dialog.
enum TActMuster : std::uint8_t { am_none, am_exit, am_mapseldev };

// Port editor: a new port or a change of an existing one.
enum TfrmMode : std::uint8_t { fm_new, fm_edit };

} // namespace korv
