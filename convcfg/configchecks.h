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

// What the user changed on the form when "Apply" runs, already checked. A field left as
// it was shown is nullopt: the command carries the bytes the device reported for it, as
// they came (a Mode byte of 5 stays 5, a DIN of 0 stays 0).
struct TConfigValues {
    using Parts = std::array<std::optional<QString>, 4>;

    std::optional<QString> din;
    Parts deviceIp;
    Parts subnet;
    Parts gateway;
    std::optional<int> baudIndex;
    std::optional<int> parityIndex;
    std::optional<int> interfaceIndex;
    std::optional<int> modeIndex;
    std::optional<QString> socketAliveTime;
    std::optional<QString> packetizationTime;
};

// The four bytes of an address field: changed parts by their number value, the others
// as reported.
Four_Bytes Field_Bytes(const TConfigValues::Parts& changed, const Four_Bytes& reported);

// The setting command for the device `entry`: its MAC, the changed values over the
// reported ones, "#$", command 1, type code 00 43, spare zero, "<>".
Device_Packet Build_Setting_Command(const Device_Packet& entry, const TConfigValues& values);

} // namespace korv
