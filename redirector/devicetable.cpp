/*
 * Keeps found devices in a fixed array of 64, of which the first m_count entries are live, all
 * guarded by one mutex. Clear only resets the count. Snapshot and TakeUnshown return copies of the
 * records.
 */
#include "redirector/devicetable.h"

#include <algorithm>

namespace korv
{

bool TDeviceTable::Add(const TSearchReply& reply, const QHostAddress& sender, quint16 senderPort)
{
    std::lock_guard lock(m_lock);
    const auto end = m_records.begin() + m_count;
    const auto sameMac = [&](const TDeviceRecord& r) {
        return std::ranges::equal(r.reply.mac(), reply.mac());
    };
    // A duplicate is found by comparing only the MAC against the live entries. A full table
    // refuses every new device, even one with a new MAC.
    if (m_count >= kCapacity || std::any_of(m_records.begin(), end, sameMac))
        return false;
    m_records[m_count++] = TDeviceRecord{reply, sender, senderPort, false};
    return true;
}

void TDeviceTable::Clear()
{
    std::lock_guard lock(m_lock);
    m_count = 0;
}

int TDeviceTable::Count() const
{
    std::lock_guard lock(m_lock);
    return m_count;
}

std::vector<TDeviceRecord> TDeviceTable::Snapshot() const
{
    std::lock_guard lock(m_lock);
    return {m_records.begin(), m_records.begin() + m_count};
}

std::vector<std::pair<int, TDeviceRecord>> TDeviceTable::TakeUnshown()
{
    std::lock_guard lock(m_lock);
    std::vector<std::pair<int, TDeviceRecord>> out;
    // Records are only ever appended, so an index stays valid until Clear, and the window can
    // place each row by it.
    for (int i = 0; i < m_count; ++i) {
        if (!m_records[i].shown) {
            m_records[i].shown = true;
            out.emplace_back(i, m_records[i]);
        }
    }
    return out;
}

} // namespace korv
