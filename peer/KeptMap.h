#pragma once

// A map whose rows the state file keeps (peer/PeerStateFile.h): reading it marks nothing, and
// every way to change a row marks that row's key, so that the state writer writes only the rows
// a request touched. Its iterators are read-only: a change goes through `change`, `changeIf`,
// `changeFind`, `operator[]` (which makes a missing row, and so marks it even when only read), `emplace`,
// `erase` or an assignment, each of which marks. A marked row may turn out unchanged; the writer
// compares it with what the file holds before it writes it.
#include <cstddef>
#include <initializer_list>
#include <map>
#include <set>
#include <utility>

namespace quenda::peer {

template <class K, class V>
class KeptMap {
  public:
    using Map = std::map<K, V>;
    using key_type = K;
    using mapped_type = V;
    using value_type = typename Map::value_type;
    using const_iterator = typename Map::const_iterator;
    using iterator = const_iterator;
    using size_type = typename Map::size_type;

    KeptMap() = default;
    KeptMap(const KeptMap&) = default;
    KeptMap(KeptMap&&) = default;
    // Taking another map's rows marks every row that was here or comes (and keeps both marks).
    KeptMap& operator=(const KeptMap& other) {
        if (this != &other) {
            marked_.insert(other.marked_.begin(), other.marked_.end());
            *this = other.map_;
        }
        return *this;
    }
    KeptMap& operator=(KeptMap&& other) { return *this = static_cast<const KeptMap&>(other); }
    KeptMap(std::initializer_list<value_type> rows) { *this = Map(rows); }
    KeptMap(Map rows) { *this = std::move(rows); }
    KeptMap& operator=(Map rows) {
        for (const auto& [key, value] : map_)
            marked_.insert(key);
        for (const auto& [key, value] : rows)
            marked_.insert(key);
        map_ = std::move(rows);
        return *this;
    }
    KeptMap& operator=(std::initializer_list<value_type> rows) { return *this = Map(rows); }

    // Reads.
    const Map& rows() const { return map_; }
    operator const Map&() const { return map_; }
    const_iterator begin() const { return map_.begin(); }
    const_iterator end() const { return map_.end(); }
    auto rbegin() const { return map_.rbegin(); }
    auto rend() const { return map_.rend(); }
    const_iterator find(const K& key) const { return map_.find(key); }
    const_iterator lower_bound(const K& key) const { return map_.lower_bound(key); }
    const_iterator upper_bound(const K& key) const { return map_.upper_bound(key); }
    const V& at(const K& key) const { return map_.at(key); }
    // The row, or an empty one when there is none (made nowhere: operator[] would make it).
    const V& read(const K& key) const {
        static const V none{};
        auto it = map_.find(key);
        return it == map_.end() ? none : it->second;
    }
    size_type count(const K& key) const { return map_.count(key); }
    bool contains(const K& key) const { return map_.contains(key); }
    size_type size() const { return map_.size(); }
    bool empty() const { return map_.empty(); }
    bool operator==(const KeptMap& other) const { return map_ == other.map_; }

    // Changes.
    V& operator[](const K& key) { return change(key); }
    V& change(const K& key) {
        marked_.insert(key);
        return map_[key];
    }
    // The row when there is one (marked), else null.
    V* changeIf(const K& key) {
        auto it = map_.find(key);
        if (it == map_.end())
            return nullptr;
        marked_.insert(key);
        return &it->second;
    }
    // As find, for a change of the row found (marked; end() compares equal when there is none).
    typename Map::iterator changeFind(const K& key) {
        auto it = map_.find(key);
        if (it != map_.end())
            marked_.insert(key);
        return it;
    }
    template <class... Args>
    std::pair<const_iterator, bool> emplace(const K& key, Args&&... args) {
        marked_.insert(key);
        return map_.emplace(key, std::forward<Args>(args)...);
    }
    template <class... Args>
    std::pair<const_iterator, bool> try_emplace(const K& key, Args&&... args) {
        marked_.insert(key);
        return map_.try_emplace(key, std::forward<Args>(args)...);
    }
    std::pair<const_iterator, bool> insert(const value_type& row) {
        marked_.insert(row.first);
        return map_.insert(row);
    }
    template <class M>
    std::pair<const_iterator, bool> insert_or_assign(const K& key, M&& value) {
        marked_.insert(key);
        return map_.insert_or_assign(key, std::forward<M>(value));
    }
    size_type erase(const K& key) {
        marked_.insert(key);
        return map_.erase(key);
    }
    const_iterator erase(const_iterator at) {
        marked_.insert(at->first);
        return map_.erase(at);
    }
    void clear() { *this = Map(); }
    // Every row, each marked (for a change that may touch any of them).
    Map& changeAll() {
        for (const auto& [key, value] : map_)
            marked_.insert(key);
        return map_;
    }

    // The row when there is one, for a change of what the file does not keep of it (presence):
    // no mark.
    V* unkept(const K& key) { return rowFor(key); }

    // The keys marked since the last call, handed over.
    std::set<K> takeMarks() { return std::exchange(marked_, {}); }
    const std::set<K>& pendingMarks() const { return marked_; }
    // Puts a row back as it was kept (none: the row is gone), marking nothing.
    void restore(const K& key, const V* kept) {
        if (kept)
            map_.insert_or_assign(key, *kept);
        else
            map_.erase(key);
    }
    // The row to restore, for the writer (no mark).
    V* rowFor(const K& key) {
        auto it = map_.find(key);
        return it == map_.end() ? nullptr : &it->second;
    }

  private:
    Map map_;
    std::set<K> marked_;
};

}  // namespace quenda::peer
