/*
 * Decodes tiles on pool threads and hands them to the view through a cache. Want replaces the
 * queue and starts workers; each worker takes keys from the front, decodes without holding the
 * lock and posts the result back to the source's own thread. There Deliver puts it into the cache
 * and signals, so workers never touch the cache.
 */
#include "viewer/TileSource.h"

#include <QMetaObject>

#include <algorithm>

#include "qtkit/PictureImage.h"
#include "tilemap/TileMapReader.h"

namespace {

// What a damaged tile counts for in the cache.
constexpr qint64 kFailureCost = 1024;

// Damaged tiles are cached too, so that they are not decoded again at every request; the nominal
// cost keeps their number bounded.
qint64 CostOf(const DecodedTile& tile) { return tile.image.isNull() ? kFailureCost : tile.image.sizeInBytes(); }

}  // namespace

CTileSource::CTileSource(std::shared_ptr<const CTileMapReader> reader, QObject* parent)
    : QObject(parent), m_reader(std::move(reader)) {
    m_cache.setMaxCost(kCacheBytes);
    m_pool.setMaxThreadCount(std::max(2, QThread::idealThreadCount()));
}

CTileSource::~CTileSource() {
    {
        // Emptying the queue lets each worker end after its current tile. The lock must be
        // released before the wait, because workers need it to finish.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_waiting.clear();
    }
    m_pool.waitForDone();
}

const DecodedTile* CTileSource::Find(const TileKey& key) const { return m_cache.object(key); }

void CTileSource::SetViewBytes(qint64 bytes) { m_cache.setMaxCost(std::max(kCacheBytes, 2 * bytes)); }

bool CTileSource::Idle() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    // A key stays in m_decoding until Deliver runs, so a decoded tile still on its way counts as
    // busy.
    return m_waiting.empty() && m_decoding.isEmpty();
}

void CTileSource::Want(const std::vector<TileKey>& keys) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_waiting.clear();
    for (const TileKey& key : keys)
        if (!m_cache.contains(key) && !m_decoding.contains(key)) m_waiting.push_back(key);
    // No more workers than waiting tiles: with one running, three tiles waiting and eight threads
    // allowed, two are started.
    while (m_workers < m_pool.maxThreadCount() && size_t(m_workers) < m_waiting.size()) {
        ++m_workers;
        m_pool.start([this] { Work(); });
    }
}

void CTileSource::Work() {
    for (;;) {
        TileKey key;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_waiting.empty()) {
                // Leaving is counted under the same lock that found the queue empty, so Want
                // cannot rely on a worker that is about to end.
                --m_workers;
                return;
            }
            key = m_waiting.front();
            m_waiting.pop_front();
            m_decoding.insert(key);
        }
        TileRead read = m_reader->ReadTile(key.level, key.column, key.row);
        auto tile = std::make_shared<DecodedTile>();
        tile->prefixLength = read.prefixLength;
        tile->bodyLength = read.bodyLength;
        tile->type = read.type;
        if (read.status.ok()) {
            tile->image = ToQImage(read.picture);
            if (tile->image.isNull()) tile->failure = QString::fromStdString(Status(Reason::NoMemory).Message());
        } else {
            tile->failure = QString::fromStdString(read.status.Message());
        }
        ++m_decodeCount;
        // The source outlives every worker (its destructor waits), and a call still queued
        // when it goes is dropped with it.
        QMetaObject::invokeMethod(this, [this, key, tile] { Deliver(key, tile); }, Qt::QueuedConnection);
    }
}

void CTileSource::Deliver(TileKey key, std::shared_ptr<DecodedTile> tile) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_decoding.remove(key);
    }
    // The cost has to be taken before the move below empties the tile.
    const qint64 cost = CostOf(*tile);
    m_cache.insert(key, new DecodedTile(std::move(*tile)), cost);
    emit TileReady();
}
