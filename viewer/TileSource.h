// The map viewer's tiles: decoded on worker threads, kept in a cache bounded in memory.
// The view says which tiles it needs, nearest first; tiles it no longer needs are not
// decoded, and a tile is decoded again only after the cache has let it go.
#pragma once

#include <QCache>
#include <QHashFunctions>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QString>
#include <QThreadPool>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

class CTileMapReader;

struct TileKey {
    uint32_t level = 0;  // index into the reader's Levels()
    uint32_t column = 0;
    uint32_t row = 0;
    bool operator==(const TileKey&) const = default;
};

inline size_t qHash(const TileKey& key, size_t seed = 0) { return qHashMulti(seed, key.level, key.column, key.row); }

// A tile as the view draws it: its picture, or why it has none.
struct DecodedTile {
    QImage image;     // null when the tile is damaged
    QString failure;  // the reason, when it is
    uint32_t prefixLength = 0;
    uint32_t bodyLength = 0;
    int type = -1;  // picture type code
};

class CTileSource : public QObject {
    Q_OBJECT
public:
    // About 64 MB of decoded tiles, or what two views full of tiles need when that is more.
    static constexpr qint64 kCacheBytes = qint64(64) << 20;

    explicit CTileSource(std::shared_ptr<const CTileMapReader> reader, QObject* parent = nullptr);
    ~CTileSource() override;  // waits for the tiles being decoded

    // The decoded tile, or null when it is not at hand.
    const DecodedTile* Find(const TileKey& key) const;
    // These tiles, in this order, replace the ones waiting to be decoded. Tiles already
    // decoded or being decoded are left out.
    void Want(const std::vector<TileKey>& keys);
    // The cache holds at least this many bytes (a view full of tiles, twice).
    void SetViewBytes(qint64 bytes);

    // Tiles decoded since the source was made.
    int DecodeCount() const { return m_decodeCount.load(); }
    // Whether no tile waits or is being decoded.
    bool Idle() const;
    qint64 CacheBytes() const { return m_cache.totalCost(); }
    qint64 CacheLimit() const { return m_cache.maxCost(); }

signals:
    void TileReady();

private:
    void Work();
    void Deliver(TileKey key, std::shared_ptr<DecodedTile> tile);

    std::shared_ptr<const CTileMapReader> m_reader;
    QCache<TileKey, DecodedTile> m_cache;  // user-interface thread only
    QThreadPool m_pool;
    mutable std::mutex m_mutex;  // guards the three below
    std::deque<TileKey> m_waiting;
    QSet<TileKey> m_decoding;
    int m_workers = 0;
    std::atomic<int> m_decodeCount{0};
};
