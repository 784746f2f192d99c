#pragma once

#include "redirector/searchreply.h"

#include <QHostAddress>

#include <array>
#include <mutex>
#include <vector>

namespace korv
{

// One device found by the search: its reply, who sent it, and whether the
// window listed it already.
struct TDeviceRecord {
    TSearchReply reply;
    QHostAddress sender;
    quint16 senderPort = 0;
    bool shown = false;
};

// The devices of the current search: at most 64, one per MAC (the first reply
// wins), in arrival order. All operations are safe from several threads.
class TDeviceTable
{
public:
    static constexpr int kCapacity = 64;

    // Stores a new device; false for a MAC already listed or a full table.
    bool Add(const TSearchReply& reply, const QHostAddress& sender, quint16 senderPort);
    // Empties the table for a new search.
    void Clear();
    int Count() const;
    std::vector<TDeviceRecord> Snapshot() const;
    // The records not yet listed, with their index (list row - 1); marks them
    // listed.
    std::vector<std::pair<int, TDeviceRecord>> TakeUnshown();

private:
    mutable std::mutex m_lock;
    int m_count = 0;
    std::array<TDeviceRecord, kCapacity> m_records;
};

} // namespace korv
