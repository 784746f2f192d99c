#pragma once

// The list of bridged ports: one row per port with its caption (port name)
// and five sub-items (network text, configuration text, bytes application ->
// network, bytes network -> application, last operation). A Qt table model,
// so the main window shows it and headless mode prints from it. Main thread
// only.

#include "engine/common/typedefcv2.h"

#include <QAbstractTableModel>
#include <QStringList>

#include <memory>
#include <vector>

namespace korv
{

class TBaseMainTransClass;

// One row. The row owns nothing: its transport is owned by the port set manager.
struct TIntfItem {
    QString Caption;
    QStringList SubItems;
    TBaseMainTransClass* Data = nullptr;
};

class TPortListModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column {
        col_port = 0,
        col_network = 1,
        col_config = 2,
        col_serialToNet = 3,
        col_netToSerial = 4,
        col_lastOperation = 5,
        col_count = 6,
    };

    explicit TPortListModel(QObject* parent = nullptr);
    ~TPortListModel() override;

    int count() const { return int(m_rows.size()); }
    TIntfItem* item(int index) const;
    // -1 when the item is not a row of this list.
    int indexOf(const TIntfItem* item) const;
    TIntfItem* append();
    // index outside 0..count() appends.
    TIntfItem* insert(int index);
    void remove(TIntfItem* item);

    TIntfItem* selected() const { return m_selected; }
    void setSelected(TIntfItem* item) { m_selected = item; }

    // Text of a column (0 = caption); empty when the row lacks it.
    QString text(const TIntfItem* item, int column) const;
    // Sets a column; true when the text changed.
    bool setText(TIntfItem* item, int column, const QString& text);
    void setHeaders(const QStringList& headers);

    // The list updates of the main window, shared with headless mode.
    // After a port was added: network text, configuration text, "0", "0", "".
    void AfterAdd(TIntfItem* item, const QString& networkText);
    // State update: configuration text, and the state text to the last
    // operation when it differs. Returns the state text.
    QString ApplyStateUpdate(TIntfItem* item, const TVSPInfo& info);
    // Serial event: tst_createvspfalse -> last operation and configuration;
    // tset_serialnotopen -> last operation; others ignored. True when shown.
    bool ApplySerialEvent(TIntfItem* item, TSerialEventType type, const TEventData& data);
    // TCP/IP event: the connection events' text -> last operation;
    // tet_clientcnt / tet_clientdiscnt -> their messages. True when shown.
    bool ApplyTCPIPEvent(TIntfItem* item, TTCPIPEventType type, const TEventData& data);
    // Byte totals of every row with a transport, written only when changed.
    void UpdateTotals();

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

private:
    std::vector<std::unique_ptr<TIntfItem>> m_rows;
    TIntfItem* m_selected = nullptr;
    QStringList m_headers;
};

} // namespace korv
