/*
 * Validates the configuration form's texts and list indexes and turns the checked values into a
 * setting command, with no widgets involved. Each check returns nullopt on success or a
 * TFieldError holding the message box text, its title and, for some range failures, the text to
 * put back in the field. Address boxes take their per-part limits from the rule tables.
 * Correct_Received_Indexes repairs a stored reply before it is shown. Build_Setting_Command then
 * lays the user's changes over the bytes the device reported, using Field_Bytes for the three
 * address fields.
 */
#include "convcfg/configchecks.h"

namespace korv
{

namespace
{

// Wraps Latin-1 literals in a TFieldError. The replacement stays nullopt unless a caller names the
// text to put back in the field.
TFieldError error(const char* message, const char* title,
                  std::optional<QString> replacement = std::nullopt)
{
    return {QString::fromLatin1(message), QString::fromLatin1(title), std::move(replacement)};
}

} // namespace

// Each list is built once, on the first call, and returned by reference, so callers may keep that
// reference. Mode is returned after the switch, so any enum value yields a list, including a value
// outside the enum.
const QStringList& List_Entries(Config_List list)
{
    static const QStringList baud{"1200",  "2400",  "4800",  "9600",
                                  "19200", "38400", "57600", "115200"};
    static const QStringList parity{"None", "Odd", "Even"};
    static const QStringList interfaces{"RS-232", "RS-422", "RS-485"};
    static const QStringList mode{"VIRTUAL", "DLL"};
    switch (list) {
    case Config_List::Baud:
        return baud;
    case Config_List::Parity:
        return parity;
    case Config_List::Interface:
        return interfaces;
    case Config_List::Mode:
        break;
    }
    return mode;
}

// Baud, Parity and Interface use fixed bounds that match list sizes of 8, 3 and 3. Mode uses its
// list's size. For example, index 2 passes for Parity ("Even") but fails for Mode, which has only
// 2 entries.
std::optional<TFieldError> Check_List_Index(Config_List list, int index)
{
    switch (list) {
    case Config_List::Baud:
        if (index < 0 || index > 7)
            return error("Please select proper baudrate from drop down list",
                         "Error:- Invalid Baudrate for COM PORT 1");
        break;
    case Config_List::Parity:
        if (index < 0 || index > 2)
            return error("Please select valid PARITY setting from drop down list",
                         "Error:- Invalid Parity for COM PORT 1");
        break;
    case Config_List::Interface:
        if (index < 0 || index > 2)
            return error("Please select proper INTERFACE from dropdown list",
                         "Error:- Invalid Interface for COM PORT 1");
        break;
    case Config_List::Mode:
        // Only two entries exist; an index past them cannot be encoded either.
        if (index < 0 || index >= List_Entries(Config_List::Mode).size())
            return error("Please select valid MODE setting from drop down list",
                         "Error:- Invalid MODE Selection");
        break;
    }
    return std::nullopt;
}

// The checks run in order: empty, then non-numeric, then range. So "abc" gives the non-numeric
// error, and "0" gives the range error with replacement "1". Only the range failure carries a
// replacement.
std::optional<TFieldError> Check_Din(const QString& text)
{
    if (text.isEmpty())
        return error("You can not keep this field empty. Please enter valid DIN",
                     "Error:- Empty Field");
    if (!Is_Numeric(text))
        return error("Please enter valid DIN number", "Error:- Non numeric value");
    const double value = Number_Value(text);
    if (value < 1 || value > 2147483647.0)
        return error("Device DIN should be between 1 to 2147483647", "Error:- Invalid DIN",
                     QStringLiteral("1"));
    return std::nullopt;
}

// A value in 0..255 passes for either field. A value of 256 gives the field's own message with
// "255" as the replacement. Empty or non-numeric text gets the shared messages, with no
// replacement.
std::optional<TFieldError> Check_Byte_Field(Byte_Field field, const QString& text)
{
    if (text.isEmpty())
        return error("You can not keep this field empty. Please enter valid value between 0 to 255",
                     "Error:- Empty Field");
    if (!Is_Numeric(text))
        return error("Please enter valid value between 0 to 255", "Error:- Non numeric value");
    const double value = Number_Value(text);
    if (value >= 0 && value <= 255)
        return std::nullopt;
    if (field == Byte_Field::Socket_Alive_Time)
        return error("Socket alive time value should be between 0 to 255",
                     "Error:- Invalid Socket Alive Time Value", QStringLiteral("255"));
    return error("Packetization time value should be between 0 to 255",
                 "Error:- Invalid Packetization Time Value", QStringLiteral("255"));
}

// Each rule holds, for one part, its lowest and highest value, the message tail, the title and the
// replacement text. The host's first part excludes 0 and everything above 223.
const std::array<TIPPartRule, 4>& Host_IP_Rules()
{
    static const std::array<TIPPartRule, 4> rules{{
        {1, 223,
         " is not a valid entry. Please specify a value between 1 to 223 for FIRST byte of Host "
         "IP address.",
         "Error:- Invalid HOST IP Byte 1", "223"},
        {0, 255,
         " is not a valid entry. Please specify a value between 0 to 255 for SECOND byte of Host "
         "IP address.",
         "Error:- Invalid HOST IP Byte 2", "255"},
        {0, 255,
         " is not a valid entry. Please specify a value between 0 to 255 for THIRD byte of Host "
         "IP address.",
         "Error:- Invalid HOST IP Byte 3", "255"},
        {0, 255,
         " is not a valid entry. Please specify a value between 0 to 255 for FOURTH byte of Host "
         "IP address.",
         "Error:- Invalid HOST IP Byte 4", "255"},
    }};
    return rules;
}

const std::array<TIPPartRule, 4>& Subnet_Rules()
{
    // The fourth part's replacement is "0"; the first three use "255".
    static const std::array<TIPPartRule, 4> rules{{
        {0, 255,
         " is not a valid entry. Please specify a value between 0 to 255 for FIRST byte of Subnet "
         "mask.",
         "Error:- Invalid Subnet Mask Byte 1", "255"},
        {0, 255,
         " is not a valid entry. Please specify a value between 0 to 255 for SECOND byte of "
         "Subnet mask.",
         "Error:- Invalid Subnet Mask Byte 2", "255"},
        {0, 255,
         " is not a valid entry. Please specify a value between 0 to 255 for THIRD byte of Subnet "
         "mask.",
         "Error:- Invalid Subnet Mask Byte 3", "255"},
        {0, 255,
         " is not a valid entry. Please specify a value between 0 to 255 for FOURTH byte of "
         "Subnet mask.",
         "Error:- Invalid Subnet Mask Byte 4", "0"},
    }};
    return rules;
}

const std::array<TIPPartRule, 4>& Gateway_Rules()
{
    // The first gateway part must be at least 1; the other three accept 0 to 255.
    static const std::array<TIPPartRule, 4> rules{{
        {1, 255,
         " is not a valid entry. Please specify a value between 1 to 255 for FIRST byte of "
         "Device Gateway address.",
         "Error:- Invalid Gateway Byte 1", "255"},
        {0, 255,
         " is not a valid entry. Please specify a value between 0 to 255 for SECOND byte of "
         "Device Gateway address.",
         "Error:- Invalid Gateway Byte 2", "255"},
        {0, 255,
         " is not a valid entry. Please specify a value between 0 to 255 for THIRD byte of "
         "Device Gateway address.",
         "Error:- Invalid Gateway Byte 3", "255"},
        {0, 255,
         " is not a valid entry. Please specify a value between 0 to 255 for FOURTH byte of "
         "Device Gateway address.",
         "Error:- Invalid Gateway Byte 4", "255"},
    }};
    return rules;
}

// Each out-of-range index is reset in place and adds one message. A reply with all three wrong
// gives three messages, in Baud, Parity, Interface order. Baud index 3 is "9600" in List_Entries.
// Mode is not checked here.
QStringList Correct_Received_Indexes(Device_Packet& entry)
{
    QStringList messages;
    if (entry.Baud_Index > 7) {
        entry.Baud_Index = 3;
        messages << QStringLiteral(
            "Invalid Baudrate read for COM PORT. Showing Default baudrate 9600");
    }
    if (entry.Parity_Index > 2) {
        entry.Parity_Index = 0;
        messages << QStringLiteral(
            "Invalid Parity read for COM PORT. Showing Default *NONE* parity");
    }
    if (entry.Interface_Index > 2) {
        entry.Interface_Index = 0;
        messages << QStringLiteral(
            "Invalid Interface read for COM PORT. Showing Default *RS232* Interface");
    }
    return messages;
}

Four_Bytes Field_Bytes(const TConfigValues::Parts& changed, const Four_Bytes& reported)
{
    Four_Bytes out = reported;
    for (int i = 0; i < 4; ++i) {
        if (changed[i])
            out[i] = Text_To_Byte(*changed[i]);
    }
    return out;
}

Device_Packet Build_Setting_Command(const Device_Packet& entry, const TConfigValues& values)
{
    // Starting from the command header leaves Spare all zero. MAC is always copied from the entry,
    // so the command names the device that replied.
    Device_Packet p = makeSettingCommand();
    p.MAC = entry.MAC;
    p.IP = Field_Bytes(values.deviceIp, entry.IP);
    // A changed DIN was checked to lie in 1..2147483647; rounded to the nearest whole number.
    p.DIN = values.din ? Long_To_Bytes(Text_To_Long(*values.din).value_or(1)) : entry.DIN;
    p.Baud_Index = values.baudIndex ? quint8(*values.baudIndex) : entry.Baud_Index;
    p.Parity_Index = values.parityIndex ? quint8(*values.parityIndex) : entry.Parity_Index;
    p.Interface_Index =
        values.interfaceIndex ? quint8(*values.interfaceIndex) : entry.Interface_Index;
    // A changed mode comes from the two-entry list as 0 or 1. An unchanged Mode byte passes
    // exactly as reported.
    p.Mode = values.modeIndex ? quint8(*values.modeIndex) : entry.Mode;
    p.Subnet = Field_Bytes(values.subnet, entry.Subnet);
    p.Gateway = Field_Bytes(values.gateway, entry.Gateway);
    p.Socket_Alive_Time =
        values.socketAliveTime ? Text_To_Byte(*values.socketAliveTime) : entry.Socket_Alive_Time;
    p.Packetization_Time = values.packetizationTime ? Text_To_Byte(*values.packetizationTime)
                                                    : entry.Packetization_Time;
    return p;
}

} // namespace korv
