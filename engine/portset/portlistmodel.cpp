/*
 * Table model holding the port rows. It owns each TIntfItem through a unique_ptr, while callers
 * use raw pointers that stay valid until remove. Column col_port shows Caption, and every other
 * column c shows SubItems[c-1]. AfterAdd fills a new row's columns, the Apply methods turn
 * transport state and events into cell text, and UpdateTotals refreshes the byte counts. Every
 * cell change goes through setText, which emits dataChanged only when the text really differs.
 */
#include "engine/portset/portlistmodel.h"

#include "engine/bridge/basetransc.h"
#include "engine/common/showmsgc.h"

namespace korv
{

TPortListModel::TPortListModel(QObject* parent) : QAbstractTableModel(parent) {}

TPortListModel::~TPortListModel() = default;

TIntfItem* TPortListModel::item(int index) const
{
    // An out-of-range index yields null instead of failing, and data() and text() rely on that.
    return index >= 0 && index < count() ? m_rows[size_t(index)].get() : nullptr;
}

int TPortListModel::indexOf(const TIntfItem* item) const
{
    // This is a linear search by pointer identity, with -1 for an item not in this list.
    for (int i = 0; i < count(); ++i) {
        if (m_rows[size_t(i)].get() == item)
            return i;
    }
    return -1;
}

TIntfItem* TPortListModel::append()
{
    return insert(count());
}

TIntfItem* TPortListModel::insert(int index)
{
    // An out-of-range index turns into an append, so insert(-1) on a list of 3 rows inserts at
    // index 3.
    if (index < 0 || index > count())
        index = count();
    // The begin/end calls bracket the change so attached views learn of the new row. The returned
    // pointer stays owned by m_rows.
    beginInsertRows({}, index, index);
    auto row = std::make_unique<TIntfItem>();
    TIntfItem* raw = row.get();
    m_rows.insert(m_rows.begin() + index, std::move(row));
    endInsertRows();
    return raw;
}

void TPortListModel::remove(TIntfItem* item)
{
    const int index = indexOf(item);
    if (index < 0)
        return;
    // The selection is cleared first because the erase destroys the item, which would leave
    // m_selected dangling.
    if (m_selected == item)
        m_selected = nullptr;
    beginRemoveRows({}, index, index);
    m_rows.erase(m_rows.begin() + index);
    endRemoveRows();
}

QString TPortListModel::text(const TIntfItem* item, int column) const
{
    if (!item)
        return {};
    if (column == col_port)
        return item->Caption;
    // value() yields an empty text for a missing sub-item, so column 3 reads SubItems[2] or "".
    return item->SubItems.value(column - 1);
}

bool TPortListModel::setText(TIntfItem* item, int column, const QString& text)
{
    const int row = indexOf(item);
    // An unknown item or out-of-range column changes nothing and emits no signal.
    if (row < 0 || column < 0 || column >= col_count)
        return false;
    if (column == col_port) {
        if (item->Caption == text)
            return false;
        item->Caption = text;
    } else {
        // Pads so that index column-1 exists, e.g. column 4 on an empty SubItems appends four
        // empty texts.
        while (item->SubItems.size() < column)
            item->SubItems.append(QString());
        // An unchanged text returns false without emitting dataChanged.
        if (item->SubItems[column - 1] == text)
            return false;
        item->SubItems[column - 1] = text;
    }
    emit dataChanged(index(row, column), index(row, column));
    return true;
}

void TPortListModel::setHeaders(const QStringList& headers)
{
    m_headers = headers;
    // All columns are signalled, and a section without a header text shows "" through value().
    emit headerDataChanged(Qt::Horizontal, 0, col_count - 1);
}

void TPortListModel::AfterAdd(TIntfItem* item, const QString& networkText)
{
    const int row = indexOf(item);
    if (row < 0)
        return;
    const QString config = item->Data ? item->Data->VSPConfigStr() : QString();
    // Appends five texts after the caption, so they start at SubItems[0] only for a row that has
    // none yet. The two "0" texts are initial counter values.
    item->SubItems << networkText << config << QStringLiteral("0") << QStringLiteral("0")
                   << QString();
    emit dataChanged(index(row, 0), index(row, col_count - 1));
}

QString TPortListModel::ApplyStateUpdate(TIntfItem* item, const TVSPInfo& info)
{
    if (item->Data)
        setText(item, col_config, item->Data->VSPConfigStr());
    // StateText works on a copy, which leaves the caller's record untouched.
    TVSPInfo copy = info;
    const QString state = StateText(copy);
    setText(item, col_lastOperation, state);
    return state;
}

bool TPortListModel::ApplySerialEvent(TIntfItem* item, TSerialEventType type,
                                      const TEventData& data)
{
    switch (type) {
    case tst_createvspfalse:
        // The message is written only when it differs, and it also goes into the config column, so
        // a failed creation shows its error there too.
        if (text(item, col_lastOperation) != data.Msg) {
            setText(item, col_lastOperation, data.Msg);
            setText(item, col_config, data.Msg);
        }
        return true;
    case tset_serialnotopen:
        setText(item, col_lastOperation, data.Msg);
        return true;
    // false tells the caller that the event changed no cell.
    default:
        return false;
    }
}

bool TPortListModel::ApplyTCPIPEvent(TIntfItem* item, TTCPIPEventType type, const TEventData& data)
{
    switch (type) {
    case tet_errorConnect:
    case tet_TryReConnect:
    case tet_Connected:
    case tet_errorSend:
    case tet_errorRecv:
        setText(item, col_lastOperation, data.Msg);
        return true;
    // Connect and disconnect show a fixed message text instead of data.Msg.
    case tet_clientcnt:
        setText(item, col_lastOperation, messageText(QStringLiteral("msg_clientcnt")));
        return true;
    case tet_clientdiscnt:
        setText(item, col_lastOperation, messageText(QStringLiteral("msg_clientdiscnt")));
        return true;
    default:
        return false;
    }
}

void TPortListModel::UpdateTotals()
{
    for (const auto& row : m_rows) {
        // Rows without a transport keep whatever texts they already have.
        if (!row->Data)
            continue;
        setText(row.get(), col_serialToNet, QString::number(row->Data->SerialToNetTotal()));
        setText(row.get(), col_netToSerial, QString::number(row->Data->NetToSerialTotal()));
    }
}

int TPortListModel::rowCount(const QModelIndex& parent) const
{
    // The table is flat, so a valid parent has no rows.
    return parent.isValid() ? 0 : count();
}

int TPortListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : col_count;
}

QVariant TPortListModel::data(const QModelIndex& index, int role) const
{
    // Only the display role carries text, and every other role yields an empty QVariant.
    if (!index.isValid() || role != Qt::DisplayRole)
        return {};
    return text(item(index.row()), index.column());
}

QVariant TPortListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    return m_headers.value(section);
}

} // namespace korv
