#pragma once

#include "convcfg/telvar_2p.h"
#include "convcfg/utitlity_functions.h"

#include <QString>
#include <QStringList>

#include <array>
#include <optional>

namespace korv
{

// Checks and encoding of the configuration form, free of widgets.

// A failed field check: the message box to show and, when set, the text to put into the
// field before the message.
struct TFieldError {
    QString message;
    QString title;
    std::optional<QString> replacement;

    bool operator==(const TFieldError&) const = default;
};

// The four lists of the form; the list index is the value on the wire.
enum class Config_List { Baud, Parity, Interface, Mode };
// Entries of a list, in index order.
const QStringList& List_Entries(Config_List list);
// A list index is valid for Baud 0..7, Parity and Interface 0..2, Mode 0 or above.
std::optional<TFieldError> Check_List_Index(Config_List list, int index);

std::optional<TFieldError> Check_Din(const QString& text);
// One-byte number fields: socket alive time (minutes) and packetization time (ms).
enum class Byte_Field { Socket_Alive_Time, Packetization_Time };
std::optional<TFieldError> Check_Byte_Field(Byte_Field field, const QString& text);

// Part rules of the host, subnet and gateway boxes; the device address box uses
// Device_IP_Rules().
const std::array<TIPPartRule, 4>& Host_IP_Rules();
const std::array<TIPPartRule, 4>& Subnet_Rules();
const std::array<TIPPartRule, 4>& Gateway_Rules();

// Corrections made when the stored reply is shown: an index out of range is replaced by
// its default in the entry, with the message to show (title "Error:- Recieved Invalid
// Setting", exclamation icon).
QStringList Correct_Received_Indexes(Device_Packet& entry);
inline constexpr const char* kReceivedInvalidTitle = "Error:- Recieved Invalid Setting";

inline constexpr const char* kSubnetMaskMessage =
    "You have entered an invalid subnet mask. The subnet mask ha to be contiguous. Please enter "
    "a valid mask.";
inline constexpr const char* kSubnetMaskTitle = "Error:- Invalid Subnet Mask";

// What the form holds when "Apply" runs, already checked.
struct TConfigValues {
    QString din;
    std::array<QString, 4> deviceIp;
    std::array<QString, 4> subnet;
    std::array<QString, 4> gateway;
    int baudIndex = 0;
    int parityIndex = 0;
    int interfaceIndex = 0;
    int modeIndex = 0;
    QString socketAliveTime;
    QString packetizationTime;
};

// The setting command for the device `entry`: its MAC, the form's values, "#$", command 1,
// type code 00 43, spare zero, "<>".
Device_Packet Build_Setting_Command(const Device_Packet& entry, const TConfigValues& values);

} // namespace korv
